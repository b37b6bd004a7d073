// The access steps of the workload, internal-resource and custom-resource
// services. The workspace-scoped version checks the request's cluster (and
// namespace) against the caller's model for the request's workspace; the
// unscoped version checks nothing. Both show a cluster-wide list only in the
// namespaces the caller reaches: a caller granted single namespaces of the
// cluster sees their objects alone.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/domainobj/users/user_resources.h"
#include "pkg/integration/userresources/workspace_resources.h"

namespace vorn::portune::biz::workload {

using domainobj::keys::CallContext;
using domainobj::users::UserResources;

// The workspace of a request: its own in the scoped version, none otherwise.
template <bool kWorkspaceScoped, class Request>
int64_t WorkspaceOf(const Request& req) {
  if constexpr (kWorkspaceScoped) {
    return req.workspaceid();
  } else {
    return 0;
  }
}

class WorkloadAccess {
 public:
  // Without a workspace SDK nothing is checked and no list is narrowed.
  WorkloadAccess(std::shared_ptr<integration::userresources::VisibleWorkspaceResources> wscli, bool workspace_scoped)
      : wscli_(std::move(wscli)), workspace_scoped_(workspace_scoped) {}

  absl::Status CheckCluster(const CallContext& ctx, int64_t workspace_id, const std::string& cluster) const;

  // The cluster, then the namespace unless it is empty (a cluster-scoped
  // object). A cluster held whole or shared reaches all its namespaces.
  absl::Status CheckNamespace(const CallContext& ctx, int64_t workspace_id, const std::string& cluster,
                              const std::string& namespace_name) const;

  // The model a cluster-wide list is narrowed by, after the cluster check of
  // the scoped version (the unscoped version takes all the caller's
  // workspaces). Null: show everything.
  absl::StatusOr<std::shared_ptr<const UserResources>> ListModel(const CallContext& ctx, int64_t workspace_id,
                                                                 const std::string& cluster) const;

  static bool Shows(const UserResources* model, int64_t workspace_id, const std::string& cluster,
                    const std::string& namespace_name);

  // Drops the items outside the reached namespaces; the page record stays
  // as the container-management service counted it.
  template <class Items, class NamespaceOf>
  static void KeepShown(Items& items, const UserResources* model, int64_t workspace_id, const std::string& cluster,
                        NamespaceOf namespace_of) {
    if (model == nullptr) return;
    items.erase(
        std::remove_if(items.begin(), items.end(),
                       [&](const auto& item) { return !Shows(model, workspace_id, cluster, namespace_of(item)); }),
        items.end());
  }

 private:
  std::shared_ptr<integration::userresources::VisibleWorkspaceResources> wscli_;
  bool workspace_scoped_;
};

}  // namespace vorn::portune::biz::workload
