/*
 * Turns the SDK's workspace resources into the access engine's own type, one for one and in order;
 * a failed listing comes back as its status, so an error never reads as an empty workspace.
 */
#include "pkg/portune/authorization/caller_reach.h"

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

}  // namespace vorn::portune::authorization
