#include "pkg/integration/ombrix/workspace_sdk.h"

#include "ombrix.io/api/wssdk/v1alpha1/client.h"

namespace vorn::integration::ombrix {
namespace {

namespace wssdk = ::ombrix::api::wssdk::v1alpha1;

wssdk::types::Context Of(const domainobj::keys::CallMetadata& caller) {
  wssdk::types::Context ctx;
  ctx.metadata = caller;
  return ctx;
}

}  // namespace

absl::StatusOr<std::vector<std::string>> GatewayWorkspaceSDK::ListGlobalRolesForCurrentUser(
    const domainobj::keys::CallMetadata& caller) {
  return sdk_->ListGlobalRolesForCurrentUser(Of(caller));
}

absl::StatusOr<std::vector<GatewayWorkspaceSDK::Workspace>> GatewayWorkspaceSDK::ListVisibleWorkspaces(
    const domainobj::keys::CallMetadata& caller) {
  auto found = sdk_->ListVisibleWorkspaces(Of(caller));
  if (!found.ok()) return found.status();
  std::vector<Workspace> out;
  out.reserve(found->size());
  for (const auto& w : *found) out.push_back(Workspace{w.workspace_id, w.alias});
  return out;
}

absl::StatusOr<bool> GatewayWorkspaceSDK::VerifyGlobalRolePermission(const domainobj::keys::CallMetadata& caller,
                                                                     const std::string& permission) {
  return sdk_->VerifyGlobalRolePermission(Of(caller), permission);
}

absl::StatusOr<bool> GatewayWorkspaceSDK::VerifyWorkspacePermission(const domainobj::keys::CallMetadata& caller,
                                                                    int64_t workspace_id,
                                                                    const std::string& permission) {
  return sdk_->VerifyWorkspacePermission(Of(caller), workspace_id, permission);
}

absl::StatusOr<std::vector<GatewayWorkspaceSDK::WorkspaceResource>> GatewayWorkspaceSDK::ListWorkspaceResources(
    const domainobj::keys::CallMetadata& caller, int64_t workspace_id) {
  auto found = sdk_->ListVisibleWorkspaceResources(Of(caller), workspace_id, wssdk::DefaultResourceTypes());
  if (!found.ok()) return found.status();
  std::vector<WorkspaceResource> out;
  out.reserve(found->size());
  for (const auto& r : *found) out.push_back(WorkspaceResource{r.resource_name, r.resource_scope, r.resource_type.String()});
  return out;
}

}  // namespace vorn::integration::ombrix
