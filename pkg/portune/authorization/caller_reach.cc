#include "pkg/portune/authorization/caller_reach.h"

#include "pkg/domainobj/keys/caller.h"

namespace vorn::portune::authorization {

namespace access = domainobj::access;
namespace keys = domainobj::keys;

absl::StatusOr<std::vector<access::WorkspaceResource>> GatewayResourceSource::ListWorkspaceResources(
    const keys::CallContext& ctx, int64_t workspace_id) {
  auto listed = sdk_.ListWorkspaceResources(ctx, workspace_id);
  if (!listed.ok()) return listed.status();
  std::vector<access::WorkspaceResource> out;
  out.reserve(listed->size());
  for (WorkspaceResource& r : *listed) out.push_back({std::move(r.type), std::move(r.scope), std::move(r.name)});
  return out;
}

absl::Status VerifyUserReach(WorkspaceSDK& sdk, const domainobj::users::User& user, const ReachRequest& request) {
  keys::CallContext ctx;
  ctx.metadata.Add(keys::kAuthorization, request.authorization);
  ctx.caller = request.caller ? request.caller
                              : std::make_shared<const keys::Caller>(
                                    keys::Caller{.authorization = std::string(request.authorization),
                                                 .admin = user.IsAdmin(),
                                                 .platform_role = user.IsPlatformRole(),
                                                 .workspace_ids = user.GetWorkspaceIDs()});
  if (request.grants) ctx.access_models = request.grants;
  GatewayResourceSource source(sdk);
  return access::CheckReach(ctx, source,
                            {.workspace_id = request.workspace_id,
                             .cluster = request.cluster,
                             .namespace_name = request.namespace_name,
                             .op = request.op});
}

}  // namespace vorn::portune::authorization
