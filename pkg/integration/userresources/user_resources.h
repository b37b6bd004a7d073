// The caller's access model for one call: which clusters, and which
// namespaces in them, the caller's workspaces reach; and the check of one
// cluster and namespace against it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/domainobj/users/user_resources.h"
#include "pkg/integration/userresources/workspace_resources.h"

namespace vorn::integration::userresources {

inline constexpr std::string_view kResourceTypeCluster = "cluster";
inline constexpr std::string_view kResourceTypeClusterNamespace = "cluster-namespace";
inline constexpr std::string_view kResourceTypeSharedCluster = "shared-cluster";

// The resource types asked of the SDK, in this order.
const std::vector<std::string>& AccessResourceTypes();

class WorkspaceResourceGetter {
 public:
  explicit WorkspaceResourceGetter(VisibleWorkspaceResources& sdk) : sdk_(sdk) {}

  // Asks the SDK once per id, in order; the first failure ends the build
  // ("failed to list visible workspace %d resources: <cause>").
  absl::StatusOr<std::shared_ptr<domainobj::users::UserResources>> UserResources(
      const domainobj::keys::CallContext& ctx, bool platform_role, const std::vector<int64_t>& workspace_ids) const;

 private:
  VisibleWorkspaceResources& sdk_;
};

inline WorkspaceResourceGetter NewWorkspaceResourceGetter(VisibleWorkspaceResources& sdk) {
  return WorkspaceResourceGetter(sdk);
}

// The model of the call: for a workspace id above 0 that workspace alone,
// else the caller's workspaces. A platform-role caller without ids gets an
// unrestricted model and the SDK is not asked. Built once per call and id,
// then kept on the call. Failures are Internal "failed to get user
// resources, err: <cause>".
absl::StatusOr<std::shared_ptr<domainobj::users::UserResources>> GetUserResources(
    const domainobj::keys::CallContext& ctx, VisibleWorkspaceResources& sdk, int64_t workspace_id);

// OK when the model reaches the cluster (and namespace); PermissionDenied
// otherwise. An empty cluster with a namespace looks through every visible
// cluster.
absl::Status CheckResources(const domainobj::users::UserResources& resources, int64_t workspace_id,
                            const std::string& cluster, const std::string& namespace_name);

// A request that names a cluster (and a namespace) without a workspace: the
// caller reaches it when it holds a platform role or one of the caller's
// workspaces holds it. Administrators are the caller's to let through.
absl::Status VerifyCallerReach(const domainobj::keys::CallContext& ctx, VisibleWorkspaceResources& sdk,
                               const std::string& cluster, const std::string& namespace_name);

}  // namespace vorn::integration::userresources
