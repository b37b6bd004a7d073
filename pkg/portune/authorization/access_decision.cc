#include "pkg/portune/authorization/access_decision.h"


namespace vorn::portune::authorization {

namespace keys = domainobj::keys;

absl::Status AuthorizeAccess(IValidator& validator, const AccessRequest& request, keys::CallMetadata* identity,
                             std::shared_ptr<const keys::Caller>* caller) {
  if (!validator.Ready()) return absl::UnavailableError("the api permissions are not loaded yet");
  // The SDK questions of this call, all about the same token.
  keys::CallContext asking;
  asking.metadata.Add(keys::kAuthorization, request.authorization);
  if (request.grants) asking.access_models = request.grants;
  auto user = validator.GetUserResource(request, identity, asking);
  if (!user.ok()) return user.status();
  identity->Set(keys::kIsAdmin, user->IsAdmin() ? "true" : "false");
  identity->Set(keys::kIsPlatformRole, user->IsPlatformRole() ? "true" : "false");
  // The token has verified by now: the validator read who it names.
  keys::Caller resolved = asking.caller ? *asking.caller : keys::Caller{.authorization = request.authorization};
  resolved.admin = user->IsAdmin();
  resolved.platform_role = user->IsPlatformRole();
  resolved.workspace_ids = user->GetWorkspaceIDs();
  *caller = std::make_shared<const keys::Caller>(std::move(resolved));
  if (user->IsAdmin()) return absl::OkStatus();
  asking.caller = *caller;
  if (absl::Status st = validator.VerifyHorizontalAccess(request, *user, asking); !st.ok()) return st;
  return validator.VerifyVerticalAccess(request, *user, asking);
}

}  // namespace vorn::portune::authorization
