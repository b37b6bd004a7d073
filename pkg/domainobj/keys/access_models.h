// The caller's grants built during one call, by the workspace id
// asked (0 or below: every workspace of the caller). Shared by the copies of
// the call's context, so each is built once per call however many layers
// and batch items ask; and by the caller's later calls alike, for as long
// as the decision that let the call through is kept.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "absl/status/statusor.h"

namespace vorn::domainobj::access {
class Grants;
}  // namespace vorn::domainobj::access

namespace vorn::domainobj::keys {

class AccessModels {
 public:
  using Model = std::shared_ptr<const access::Grants>;

  // The model built for `workspace_id` in this call, or `build`'s answer,
  // kept when it succeeds. Askers of one call wait for each other: they
  // want the same answer.
  absl::StatusOr<Model> GetOrBuild(int64_t workspace_id, const std::function<absl::StatusOr<Model>()>& build);
  // The models built so far, by workspace id.
  std::map<int64_t, Model> Built();
  bool Empty();
  // Each of `models` kept as if built here, where none is yet.
  void Adopt(const std::map<int64_t, Model>& models);

 private:
  std::mutex mu_;
  std::map<int64_t, Model> built_;
};

}  // namespace vorn::domainobj::keys
