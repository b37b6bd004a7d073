// The gateway's horizontal check. It applies to the API versions whose
// services check no reach themselves for what the path names; the
// workspace-scoped versions check the caller's reach in the request's
// workspace on their own, with their texts. The access engine decides.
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

// Whether the services of a proto package ("vorn.io.api.core.v1beta2")
// check the caller's reach themselves, as the service table says.
bool ServicesCheckReach(std::string_view proto_package);

// The kind of operation of a method ("/<package>.<Service>/<Method>") as the
// route classes give it, on a path that names `namespace_name` or none. A
// write that is cluster-scoped only when its request names no namespace is
// taken as such only when the path is where the namespace would stand: a
// body or query may still name one, and the service checks that.
domainobj::access::Operation OperationOf(std::string_view full_method, std::string_view http_method,
                                         std::string_view namespace_name, bool path_binds_namespace);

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
  std::string_view cluster;        // named by the route's path; "" passes, the services decide
  std::string_view namespace_name;
  domainobj::access::Operation op = domainobj::access::Operation::kReadNamespaced;
  // The call's grants, shared with the call that follows; null builds anew.
  std::shared_ptr<domainobj::keys::AccessModels> grants;
  // The caller as the door resolved it, token verified; null: made from the
  // user and the token.
  std::shared_ptr<const domainobj::keys::Caller> caller;
};

// OK when the caller's workspaces together reach what the path names, as
// the engine decides for the operation (workspace 0 in its texts);
// Internal when a workspace's resources cannot be listed.
absl::Status VerifyUserReach(WorkspaceSDK& sdk, const domainobj::users::User& user, const ReachRequest& request);

}  // namespace vorn::portune::authorization
