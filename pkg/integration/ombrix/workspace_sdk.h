// The gateway's authorization asks the workspace SDK through this adapter.
#pragma once

#include <memory>

#include "ombrix.io/api/wssdk/v1alpha1/types/interface.h"
#include "pkg/ports/workspace_sdk.h"

namespace vorn::integration::ombrix {

// Answers the gateway's workspace questions by handing them to one shared SDK object, so callers
// depend on the port type alone. CurrentAnswersVersion passes straight through, and an empty
// optional from the SDK stays empty. The calls that take a CallContext return StatusOr, which
// keeps a failed question apart from a false answer or an empty list.
class GatewayWorkspaceSDK final : public ports::WorkspaceSDK {
 public:
  using Interface = ::ombrix::api::wssdk::v1alpha1::types::Interface;
  using Workspace = ports::Workspace;
  using WorkspaceResource = ports::WorkspaceResource;

  // The SDK must not be null, because CurrentAnswersVersion dereferences it without a check.
  // Ownership is shared, so the SDK lives at least as long as this adapter.
  explicit GatewayWorkspaceSDK(std::shared_ptr<Interface> sdk) : sdk_(std::move(sdk)) {}

  std::optional<ports::AnswersVersion> CurrentAnswersVersion() const override { return sdk_->CurrentAnswersVersion(); }

  absl::StatusOr<std::vector<std::string>> ListGlobalRolesForCurrentUser(
      const domainobj::keys::CallContext& call) override;
  absl::StatusOr<std::vector<Workspace>> ListVisibleWorkspaces(const domainobj::keys::CallContext& call) override;
  absl::StatusOr<bool> VerifyGlobalRolePermission(const domainobj::keys::CallContext& call,
                                                  const std::string& permission) override;
  absl::StatusOr<bool> VerifyWorkspacePermission(const domainobj::keys::CallContext& call, int64_t workspace_id,
                                                 const std::string& permission) override;
  absl::StatusOr<std::vector<WorkspaceResource>> ListWorkspaceResources(const domainobj::keys::CallContext& call,
                                                                        int64_t workspace_id) override;

 private:
  std::shared_ptr<Interface> sdk_;
};

}  // namespace vorn::integration::ombrix
