#include "pkg/integration/quarn/toleration.h"

#include <string>

namespace vorn::integration::quarn {

using ::vorn::io::api::core::v1alpha1::Toleration;

Toleration CreateToleration(std::string_view key) {
  Toleration t;
  t.set_key(std::string(key));
  t.set_operator_("Exists");
  t.set_effect("NoSchedule");
  return t;
}

int HasTolerationKey(const Tolerations& tolerations, std::string_view key) {
  for (int i = 0; i < tolerations.size(); ++i) {
    const Toleration& t = tolerations.Get(i);
    if (t.has_key() && t.key() == key) return i;
  }
  return -1;
}

void AddToleration(Tolerations* tolerations, std::string_view key) {
  if (HasTolerationKey(*tolerations, key) >= 0) return;
  *tolerations->Add() = CreateToleration(key);
}

}  // namespace vorn::integration::quarn
