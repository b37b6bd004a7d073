// The gateway's horizontal check is the services' access model, asked once
// for the cluster and namespace a route names, over the same workspace SDK.
#pragma once

#include <memory>
#include <string>

#include "absl/status/status.h"
#include "pkg/domainobj/users/user.h"
#include "pkg/integration/userresources/workspace_resources.h"
#include "pkg/portune/grpcgateway/middleware/authz/workspace_port.h"

namespace vorn::portune::grpcgateway::middleware::authz {

class WorkspaceSDKResources final : public integration::userresources::VisibleWorkspaceResources {
 public:
  explicit WorkspaceSDKResources(WorkspaceSDK& sdk) : sdk_(sdk) {}
  absl::StatusOr<std::vector<integration::userresources::WorkspaceResource>> ListVisibleWorkspaceResources(
      const domainobj::keys::CallContext& ctx, int64_t workspace_id,
      const std::vector<std::string>& resource_types) override;

 private:
  WorkspaceSDK& sdk_;
};

// OK when the caller's workspaces reach the cluster (and namespace);
// PermissionDenied with the access model's texts otherwise. `authorization`
// names the caller to the SDK.
absl::Status VerifyUserReach(WorkspaceSDK& sdk, const std::string& authorization, const domainobj::users::User& user,
                             const std::string& cluster, const std::string& namespace_name);

}  // namespace vorn::portune::grpcgateway::middleware::authz
