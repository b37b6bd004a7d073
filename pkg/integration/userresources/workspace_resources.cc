/*
 * Gives the access engine one workspace's resources by asking the SDK for the fixed access types
 * and turning each entry into the engine's own struct, with a failed ask passed on unchanged.
 */
#include "pkg/integration/userresources/workspace_resources.h"

namespace vorn::integration::userresources {

const std::vector<std::string>& AccessResourceTypes() {
  static const std::vector<std::string> types = {std::string(kResourceTypeCluster),
                                                 std::string(kResourceTypeClusterNamespace),
                                                 std::string(kResourceTypeSharedCluster)};
  return types;
}

absl::StatusOr<std::vector<domainobj::access::WorkspaceResource>> VisibleWorkspaceResources::ListWorkspaceResources(
    const domainobj::keys::CallContext& ctx, int64_t workspace_id) {
  auto listed = ListVisibleWorkspaceResources(ctx, workspace_id, AccessResourceTypes());
  if (!listed.ok()) return listed.status();
  std::vector<domainobj::access::WorkspaceResource> out;
  out.reserve(listed->size());
  for (WorkspaceResource& r : *listed) {
    // The strings can be moved because the list belongs to this call. The braces fill the engine's
    // struct by position, so type, scope and name must keep its field order.
    out.push_back({std::move(r.resource_type), std::move(r.resource_scope), std::move(r.resource_name)});
  }
  return out;
}

}  // namespace vorn::integration::userresources
