/*
 * Answers the gateway's questions about roles, workspaces and permissions by forwarding them to
 * the workspace SDK. Every method first turns the call into the SDK's context, which carries the
 * caller's metadata and verified identity. Role lists and permission answers pass through as they
 * come, while workspaces and resources are rebuilt as the gateway's own structs.
 */
#include "pkg/integration/ombrix/workspace_sdk.h"

#include "ombrix.io/api/wssdk/v1alpha1/client.h"
#include "pkg/integration/ombrix/sdk_context.h"

namespace vorn::integration::ombrix {
namespace {

namespace wssdk = ::ombrix::api::wssdk::v1alpha1;

}  // namespace

absl::StatusOr<std::vector<std::string>> GatewayWorkspaceSDK::ListGlobalRolesForCurrentUser(
    const domainobj::keys::CallContext& call) {
  return sdk_->ListGlobalRolesForCurrentUser(SDKContext(call));
}

absl::StatusOr<std::vector<GatewayWorkspaceSDK::Workspace>> GatewayWorkspaceSDK::ListVisibleWorkspaces(
    const domainobj::keys::CallContext& call) {
  auto found = sdk_->ListVisibleWorkspaces(SDKContext(call));
  // The status must be tested before the value is used, as a failed StatusOr has none. An empty
  // answer is a success and gives an empty vector.
  if (!found.ok()) return found.status();
  std::vector<Workspace> out;
  out.reserve(found->size());
  for (const auto& w : *found) out.push_back(Workspace{w.workspace_id, w.alias});
  return out;
}

absl::StatusOr<bool> GatewayWorkspaceSDK::VerifyGlobalRolePermission(const domainobj::keys::CallContext& call,
                                                                     const std::string& permission) {
  // A non-OK status means the question got no answer, which differs from an OK result holding
  // false.
  return sdk_->VerifyGlobalRolePermission(SDKContext(call), permission);
}

absl::StatusOr<bool> GatewayWorkspaceSDK::VerifyWorkspacePermission(const domainobj::keys::CallContext& call,
                                                                    int64_t workspace_id,
                                                                    const std::string& permission) {
  return sdk_->VerifyWorkspacePermission(SDKContext(call), workspace_id, permission);
}

absl::StatusOr<std::vector<GatewayWorkspaceSDK::WorkspaceResource>> GatewayWorkspaceSDK::ListWorkspaceResources(
    const domainobj::keys::CallContext& call, int64_t workspace_id) {
  // The caller cannot choose resource types here; the SDK's default set is asked for.
  auto found = sdk_->ListVisibleWorkspaceResources(SDKContext(call), workspace_id, wssdk::DefaultResourceTypes());
  if (!found.ok()) return found.status();
  std::vector<WorkspaceResource> out;
  out.reserve(found->size());
  // The answer belongs to this method, so name and scope can be moved out of it. The fields go in
  // as name, scope, type, the reverse of the order in VisibleResourcesSDK.
  for (auto& r : *found) {
    out.push_back(WorkspaceResource{std::move(r.resource_name), std::move(r.resource_scope), r.resource_type.String()});
  }
  return out;
}

}  // namespace vorn::integration::ombrix
