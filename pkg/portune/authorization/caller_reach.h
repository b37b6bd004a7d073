// The authorization's reach check: the question its method's request asks,
// for every version and both doors, decided by the access engine.
#pragma once

#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "pkg/domainobj/access/decision.h"
#include "pkg/domainobj/access/reach.h"
#include "pkg/domainobj/keys/access_models.h"
#include "pkg/domainobj/keys/caller.h"
#include "pkg/domainobj/users/user.h"
#include "pkg/portune/authorization/workspace_port.h"

namespace vorn::portune::authorization {

// The engine's view of the gateway's workspace SDK.
class GatewayResourceSource final : public domainobj::access::ResourceSource {
 public:
  explicit GatewayResourceSource(WorkspaceSDK& sdk) : sdk_(sdk) {}
  absl::StatusOr<std::vector<domainobj::access::WorkspaceResource>> ListWorkspaceResources(
      const domainobj::keys::CallContext& ctx, int64_t workspace_id) override;

 private:
  WorkspaceSDK& sdk_;
};

struct ReachRequest {
  std::string_view authorization;  // names the caller to the SDK
  int64_t workspace_id = 0;        // 0: any of the caller's
  std::string_view cluster;        // "" passes, the service decides
  std::string_view namespace_name;
  domainobj::access::Operation op = domainobj::access::Operation::kReadNamespaced;
  // The call's grants, shared with the call that follows; null builds anew.
  std::shared_ptr<domainobj::keys::AccessModels> grants;
  // The caller as the door resolved it, token verified; null: made from the
  // user and the token.
  std::shared_ptr<const domainobj::keys::Caller> caller;
};

// OK when the caller's workspace (0: all of them together) reaches what the
// request names, as the engine decides for the operation;
// Internal when a workspace's resources cannot be listed.
absl::Status VerifyUserReach(WorkspaceSDK& sdk, const domainobj::users::User& user, const ReachRequest& request);

}  // namespace vorn::portune::authorization
