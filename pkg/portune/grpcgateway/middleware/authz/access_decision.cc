/*
 * Decides whether one call may proceed and records who made it. The validator resolves the user,
 * whose roles go into the identity metadata and, with the token's claims, into the Caller; then
 * horizontal and vertical access are checked in that order. The first failing step's status is
 * returned.
 */
#include "pkg/portune/grpcgateway/middleware/authz/access_decision.h"

#include "ombrix.io/api/utils/token.h"

namespace vorn::portune::grpcgateway::middleware::authz {

namespace keys = domainobj::keys;

absl::Status AuthorizeAccess(IValidator& validator, const AccessRequest& request, keys::CallMetadata* identity,
                             std::shared_ptr<const keys::Caller>* caller) {
  if (!validator.Ready()) return absl::UnavailableError("the api permissions are not loaded yet");
  auto user = validator.GetUserResource(request, identity);
  if (!user.ok()) return user.status();
  identity->Set(keys::kIsAdmin, user->IsAdmin() ? "true" : "false");
  identity->Set(keys::kIsPlatformRole, user->IsPlatformRole() ? "true" : "false");
  // The token has verified by now, so its claims may be read.
  const std::vector<std::string> token = {request.authorization};
  // Supplies only the name and groups; roles and workspaces come from the validator's user. A
  // token without groups gives an empty list.
  ombrix::api::utils::TokenInfo claims = ombrix::api::utils::ExtractInfoFromCtx(&token).info;
  *caller = std::make_shared<const keys::Caller>(keys::Caller{
      .authorization = request.authorization,
      .user = std::move(claims.username),
      .groups = claims.groups.value_or(std::vector<std::string>{}),
      .admin = user->IsAdmin(),
      .platform_role = user->IsPlatformRole(),
      .workspace_ids = user->GetWorkspaceIDs(),
  });
  // Returns only after identity and caller are filled, so later steps see an administrator's
  // details too. A caller refused by the checks below has also been recorded by then.
  if (user->IsAdmin()) return absl::OkStatus();
  if (absl::Status st = validator.VerifyHorizontalAccess(request, *user); !st.ok()) return st;
  return validator.VerifyVerticalAccess(request, *user);
}

}  // namespace vorn::portune::grpcgateway::middleware::authz
