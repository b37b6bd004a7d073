/*
 * Answers visible-resource asks from memory. Setup calls fill a list per workspace and set
 * failures; an ask is first written to the journal, then answered by the failure for all
 * workspaces, the workspace's own failure, or what it holds, in that order. The resource types
 * asked for are recorded but do not filter the answer. The mutex is not recursive, so a method
 * that holds it must not call another one that locks, which is why the grants leave locking to
 * Add.
 */
#include "pkg/integration/userresources/testing/fake_visible_resources.h"

#include <utility>

#include "pkg/integration/userresources/workspace_resources.h"

namespace vorn::integration::userresources::testing {

void FakeVisibleResources::GrantCluster(int64_t workspace_id, std::string cluster) {
  Add(workspace_id, {std::string(kResourceTypeCluster), "", std::move(cluster)});
}

void FakeVisibleResources::GrantSharedCluster(int64_t workspace_id, std::string cluster) {
  Add(workspace_id, {std::string(kResourceTypeSharedCluster), "", std::move(cluster)});
}

void FakeVisibleResources::GrantNamespace(int64_t workspace_id, std::string cluster, std::string namespace_name) {
  Add(workspace_id, {std::string(kResourceTypeClusterNamespace), std::move(cluster), std::move(namespace_name)});
}

void FakeVisibleResources::Put(int64_t workspace_id, std::vector<WorkspaceResource> resources) {
  std::lock_guard lock(mu_);
  held_[workspace_id] = std::move(resources);
}

void FakeVisibleResources::Add(int64_t workspace_id, WorkspaceResource resource) {
  std::lock_guard lock(mu_);
  held_[workspace_id].push_back(std::move(resource));
}

void FakeVisibleResources::Fail(int64_t workspace_id, absl::Status status) {
  std::lock_guard lock(mu_);
  // An OK status must not stay in failures_: an ask returns what it finds there as the error of a
  // StatusOr, which may not be built from an OK status.
  if (status.ok()) {
    failures_.erase(workspace_id);
  } else {
    failures_[workspace_id] = std::move(status);
  }
}

void FakeVisibleResources::FailAll(absl::Status status) {
  std::lock_guard lock(mu_);
  // Storing OK is enough to clear it, since an ask passes over an OK fail_all_.
  fail_all_ = std::move(status);
}

std::vector<int64_t> FakeVisibleResources::Asked() const {
  std::lock_guard lock(mu_);
  return asked_;
}

std::vector<std::vector<std::string>> FakeVisibleResources::AskedTypes() const {
  std::lock_guard lock(mu_);
  return asked_types_;
}

int FakeVisibleResources::Asks() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(asked_.size());
}

void FakeVisibleResources::ClearAsked() {
  std::lock_guard lock(mu_);
  asked_.clear();
  asked_types_.clear();
}

absl::StatusOr<std::vector<WorkspaceResource>> FakeVisibleResources::ListVisibleWorkspaceResources(
    const domainobj::keys::CallContext&, int64_t workspace_id, const std::vector<std::string>& resource_types) {
  std::lock_guard lock(mu_);
  // Both journals grow under one lock, so entry i of one belongs to entry i of the other, and
  // failed asks are counted too.
  asked_.push_back(workspace_id);
  asked_types_.push_back(resource_types);
  if (!fail_all_.ok()) return fail_all_;
  if (auto it = failures_.find(workspace_id); it != failures_.end()) return it->second;
  auto it = held_.find(workspace_id);
  if (it == held_.end()) return std::vector<WorkspaceResource>{};
  // Returned as a copy: a caller may move the strings out, as ListWorkspaceResources does, and the
  // next ask still finds them.
  return it->second;
}

}  // namespace vorn::integration::userresources::testing
