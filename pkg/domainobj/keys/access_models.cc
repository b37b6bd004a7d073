/*
 * Keeps the grant models of a call in one map, with every access under one mutex. Models leave as
 * shared pointers, so a caller's copy outlives the lock.
 */
#include "pkg/domainobj/keys/access_models.h"

namespace vorn::domainobj::keys {

absl::StatusOr<AccessModels::Model> AccessModels::GetOrBuild(int64_t workspace_id,
                                                            const std::function<absl::StatusOr<Model>()>& build) {
  if (workspace_id < 0) workspace_id = 0;
  std::lock_guard lock(mu_);
  if (auto it = built_.find(workspace_id); it != built_.end()) return it->second;
  // Runs with the mutex held, so `build` must not call back into this object: std::mutex is not
  // recursive.
  auto model = build();
  if (model.ok()) built_.emplace(workspace_id, *model);
  return model;
}

std::map<int64_t, AccessModels::Model> AccessModels::Built() {
  std::lock_guard lock(mu_);
  return built_;
}

bool AccessModels::Empty() {
  std::lock_guard lock(mu_);
  return built_.empty();
}

void AccessModels::Adopt(const std::map<int64_t, Model>& models) {
  std::lock_guard lock(mu_);
  // insert skips ids already present, so a model built here wins over an adopted one.
  built_.insert(models.begin(), models.end());
}

}  // namespace vorn::domainobj::keys
