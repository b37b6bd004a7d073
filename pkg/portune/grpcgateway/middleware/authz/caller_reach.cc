#include "pkg/portune/grpcgateway/middleware/authz/caller_reach.h"

#include <algorithm>

#include "absl/strings/str_join.h"
#include "pkg/integration/userresources/user_resources.h"

namespace vorn::portune::grpcgateway::middleware::authz {

namespace keys = domainobj::keys;

absl::StatusOr<std::vector<integration::userresources::WorkspaceResource>>
WorkspaceSDKResources::ListVisibleWorkspaceResources(const keys::CallContext& ctx, int64_t workspace_id,
                                                     const std::vector<std::string>& resource_types) {
  auto found = sdk_.ListWorkspaceResources(ctx.metadata, workspace_id);
  if (!found.ok()) return found.status();
  std::vector<integration::userresources::WorkspaceResource> out;
  for (const auto& r : *found) {
    if (std::find(resource_types.begin(), resource_types.end(), r.type) == resource_types.end()) continue;
    out.push_back({r.type, r.scope, r.name});
  }
  return out;
}

absl::Status VerifyUserReach(WorkspaceSDK& sdk, const std::string& authorization, const domainobj::users::User& user,
                             const std::string& cluster, const std::string& namespace_name) {
  // The identity keys as the front door derived them, for the access model.
  keys::CallContext ctx;
  ctx.metadata.Add(keys::kAuthorization, authorization);
  ctx.metadata.Add(keys::kIsPlatformRole, user.IsPlatformRole() ? "true" : "false");
  ctx.metadata.Add(keys::kWorkspacesIDs, absl::StrJoin(user.GetWorkspaceIDs(), ","));
  WorkspaceSDKResources resources(sdk);
  return integration::userresources::VerifyCallerReach(ctx, resources, cluster, namespace_name);
}

}  // namespace vorn::portune::grpcgateway::middleware::authz
