/*
 * Keeps the namespace in a function-local static behind a mutex; readers get a copy made under the
 * lock, so later sets don't affect it.
 */
#include "pkg/stewel/vars/vars.h"

#include <mutex>

namespace vorn::stewel::vars {
namespace {

std::mutex& Mu() {
  static std::mutex mu;
  return mu;
}

std::string& Namespace() {
  static std::string ns = "vorn-system";
  return ns;
}

}  // namespace

std::string VornNamespace() {
  std::lock_guard lock(Mu());
  return Namespace();
}

void SetVornNamespace(std::string ns) {
  std::lock_guard lock(Mu());
  Namespace() = std::move(ns);
}

}  // namespace vorn::stewel::vars
