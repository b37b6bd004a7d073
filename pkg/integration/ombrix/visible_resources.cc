/*
 * Translates one question for the workspace SDK and its answer back: type names become the SDK's
 * resource types, and the resources found become the server's own structs. An SDK error is
 * returned unchanged, before any result is converted.
 */
#include "pkg/integration/ombrix/visible_resources.h"

#include "pkg/integration/ombrix/sdk_context.h"

namespace vorn::integration::ombrix {

namespace wssdk = ::ombrix::api::wssdk::v1alpha1::types;

absl::StatusOr<std::vector<userresources::WorkspaceResource>> VisibleResourcesSDK::ListVisibleWorkspaceResources(
    const domainobj::keys::CallContext& ctx, int64_t workspace_id, const std::vector<std::string>& resource_types) {
  std::vector<wssdk::ResourceType> types;
  types.reserve(resource_types.size());
  for (const auto& t : resource_types) types.emplace_back(t);
  auto found = sdk_->ListVisibleWorkspaceResources(SDKContext(ctx), workspace_id, types);
  if (!found.ok()) return found.status();
  std::vector<userresources::WorkspaceResource> out;
  out.reserve(found->size());
  // Filled by position, so the order type, scope, name must match the struct's fields.
  for (const auto& r : *found) out.push_back({r.resource_type.String(), r.resource_scope, r.resource_name});
  return out;
}

}  // namespace vorn::integration::ombrix
