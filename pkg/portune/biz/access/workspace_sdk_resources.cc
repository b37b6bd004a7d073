/*
 * Asks the workspace SDK which resources a workspace can see and turns each answer into the type
 * the integration layer uses. An SDK failure is passed back unchanged.
 */
#include "pkg/portune/biz/access/workspace_sdk_resources.h"

namespace vorn::portune::biz::access {

namespace wssdk = ::ombrix::api::wssdk::v1alpha1::types;
using integration::userresources::WorkspaceResource;

absl::StatusOr<std::vector<WorkspaceResource>> WorkspaceSDKResources::ListVisibleWorkspaceResources(
    const domainobj::keys::CallContext& ctx, int64_t workspace_id, const std::vector<std::string>& resource_types) {
  // Without this check, a null SDK pointer would be dereferenced below instead of giving an error
  // status.
  if (!sdk_) return absl::FailedPreconditionError("sdk has not been started");
  // The range constructor builds one ResourceType from each string, keeping order and duplicates.
  std::vector<wssdk::ResourceType> types(resource_types.begin(), resource_types.end());
  auto found = sdk_->ListVisibleWorkspaceResources(ctx, workspace_id, types);
  if (!found.ok()) return found.status();
  std::vector<WorkspaceResource> out;
  out.reserve(found->size());
  for (const auto& r : *found) out.push_back({r.resource_type.String(), r.resource_scope, r.resource_name});
  return out;
}

}  // namespace vorn::portune::biz::access
