#include "pkg/portune/grpcgateway/middleware/authz/access_decision.h"

namespace vorn::portune::grpcgateway::middleware::authz {

namespace keys = domainobj::keys;

absl::Status AuthorizeAccess(IValidator& validator, const AccessRequest& request, keys::CallMetadata* identity,
                             std::shared_ptr<const keys::Caller>* caller) {
  if (!validator.Ready()) return absl::UnavailableError("the api permissions are not loaded yet");
  auto user = validator.GetUserResource(request, identity);
  if (!user.ok()) return user.status();
  identity->Set(keys::kIsAdmin, user->IsAdmin() ? "true" : "false");
  identity->Set(keys::kIsPlatformRole, user->IsPlatformRole() ? "true" : "false");
  *caller = std::make_shared<const keys::Caller>(keys::Caller{
      .authorization = request.authorization,
      .admin = user->IsAdmin(),
      .platform_role = user->IsPlatformRole(),
      .workspace_ids = user->GetWorkspaceIDs(),
  });
  if (user->IsAdmin()) return absl::OkStatus();
  if (absl::Status st = validator.VerifyHorizontalAccess(request, *user); !st.ok()) return st;
  return validator.VerifyVerticalAccess(request, *user);
}

}  // namespace vorn::portune::grpcgateway::middleware::authz
