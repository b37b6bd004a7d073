// Which of the product's permission codes the caller holds: every code for
// an administrator; otherwise the codes of the caller's platform roles and
// of its roles in the workspaces that count for the request.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "ombrix.io/api/wssdk/v1alpha1/types/interface.h"
#include "pkg/domainobj/keys/call_context.h"
#include "system/v1alpha1/types/types.pb.h"
#include "system/v1alpha2/types/types.pb.h"

namespace vorn::portune::service::system {

class UserService {
 public:
  using WorkspaceSDK = ::ombrix::api::wssdk::v1alpha1::types::Interface;

  explicit UserService(std::shared_ptr<WorkspaceSDK> wscli) : wscli_(std::move(wscli)) {}

  // Only the workspaces of the caller's metadata that hold the request's
  // cluster (and namespace) count.
  absl::Status Permissions(domainobj::keys::CallContext& ctx,
                           const ::vorn::io::api::system::v1alpha1::types::UserPermissionsRequest& request,
                           ::vorn::io::api::system::v1alpha1::types::UserPermissionsResponse& response);
  // The request's workspace counts when it is 1 or more, else every
  // workspace of the caller's metadata.
  absl::Status Permissions(domainobj::keys::CallContext& ctx,
                           const ::vorn::io::api::system::v1alpha2::types::UserPermissionsRequest& request,
                           ::vorn::io::api::system::v1alpha2::types::UserPermissionsResponse& response);

  // The ids, in their order, of the workspaces whose visible resources, read
  // from the SDK, reach the cluster and namespace, as the access engine
  // judges it (access::WorkspacesReaching).
  absl::StatusOr<std::vector<int64_t>> FilterWorkspaceIDsWithResource(domainobj::keys::CallContext& ctx,
                                                                       const std::vector<int64_t>& ids,
                                                                       const std::string& cluster,
                                                                       const std::string& namespace_name);

 private:
  struct Answer {
    bool admin = false;
    std::vector<int> codes;  // numbers, ascending
  };
  // The steps both versions share; `workspace_ids` picks the workspaces that
  // count once the caller is known to be no administrator.
  absl::StatusOr<Answer> Collect(domainobj::keys::CallContext& ctx,
                                 const google::protobuf::EnumDescriptor& codes_enum,
                                 const std::function<absl::StatusOr<std::vector<int64_t>>()>& workspace_ids);

  std::shared_ptr<WorkspaceSDK> wscli_;
};

std::shared_ptr<UserService> NewUserService(std::shared_ptr<UserService::WorkspaceSDK> wscli);

}  // namespace vorn::portune::service::system
