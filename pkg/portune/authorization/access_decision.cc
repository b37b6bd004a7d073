#include "pkg/portune/authorization/access_decision.h"

#include "pkg/domainobj/access/grants.h"
#include "pkg/portune/authorization/kept_decisions.h"

namespace vorn::portune::authorization {
namespace {

namespace keys = domainobj::keys;

absl::Status Decide(IValidator& validator, const AccessRequest& request, keys::CallMetadata* identity,
                    std::shared_ptr<const keys::Caller>* caller) {
  // The SDK questions of this call, all about the same token. Its grants
  // are those of every workspace of the caller: the reach asked first is
  // judged on them, whatever roles the workspaces give.
  keys::CallContext asking;
  asking.metadata.Add(keys::kAuthorization, request.authorization);
  auto user = validator.GetUserResource(request, identity, asking);
  if (!user.ok()) return user.status();
  identity->Set(keys::kIsAdmin, user->IsAdmin() ? "true" : "false");
  identity->Set(keys::kIsPlatformRole, user->IsPlatformRole() ? "true" : "false");
  // The token has verified by now: the validator read who it names.
  const keys::Caller* named = asking.identity ? asking.identity->caller.get() : nullptr;
  keys::Caller resolved = named != nullptr ? *named : keys::Caller{.authorization = request.authorization};
  resolved.admin = user->IsAdmin();
  resolved.platform_role = user->IsPlatformRole();
  resolved.workspace_ids = user->GetWorkspaceIDs();
  *caller = std::make_shared<const keys::Caller>(resolved);
  asking.identity = std::make_shared<const keys::CallIdentity>(*caller);
  // Which workspaces grant the route is asked first and answered after the
  // reach: a caller who reaches nothing of what it names hears that first.
  std::optional<std::vector<int64_t>> acting;
  const absl::Status vertical = validator.VerifyVerticalAccess(request, *user, asking, &acting);
  if (absl::Status st = validator.VerifyHorizontalAccess(request, *user, asking); !st.ok()) return st;
  if (!vertical.ok()) return vertical;
  // The grants the step built go on with the call, as `keep` makes them of
  // each. Pairs, not structured bindings: the clang of the sanitizer build
  // lets no lambda capture a binding.
  const auto hand_on = [&](keys::AccessModels& into, const auto& keep) {
    for (const auto& built : asking.identity->Grants().Built()) {
      (void)into.GetOrBuild(built.first,
                            [&]() -> absl::StatusOr<keys::AccessModels::Model> { return keep(built.second); });
    }
  };
  if (!acting || user->IsPlatformRole()) {
    // The grants asked count as they are.
    if (request.grants) hand_on(*request.grants, [](const keys::AccessModels::Model& m) { return m; });
    return absl::OkStatus();
  }
  // From here on the call's reach is what the workspaces that grant it
  // reach: its grants are cut to them, for the step and for its service.
  resolved.acting_workspaces = std::move(acting);
  *caller = std::make_shared<const keys::Caller>(std::move(resolved));
  keys::CallContext acting_call;
  acting_call.metadata = asking.metadata;
  acting_call.identity = std::make_shared<const keys::CallIdentity>(*caller, std::nullopt, request.grants);
  hand_on(acting_call.identity->Grants(), [&](const keys::AccessModels::Model& m) -> keys::AccessModels::Model {
    return m->ActingOnly(*(*caller)->acting_workspaces);
  });
  return validator.VerifyHorizontalAccess(request, *user, acting_call);
}

void WriteIdentity(const keys::Caller& caller, const std::string& workspaces_ids, keys::CallMetadata* identity) {
  identity->Set(keys::kWorkspacesIDs, workspaces_ids);
  identity->Set(keys::kIsAdmin, caller.admin ? "true" : "false");
  identity->Set(keys::kIsPlatformRole, caller.platform_role ? "true" : "false");
}

}  // namespace

absl::Status AuthorizeAccess(IValidator& validator, const AccessRequest& request, keys::CallMetadata* identity,
                             std::shared_ptr<const keys::Caller>* caller) {
  if (!validator.Ready()) return absl::UnavailableError("the api permissions are not loaded yet");
  // Grants the call brought would take part in the checks: no kept
  // decision stands for them.
  const std::optional<DecisionBasis> basis =
      request.grants == nullptr || request.grants->Empty() ? validator.BasisFor(request) : std::nullopt;
  if (basis) {
    if (const KeptDecision* kept = FindKeptDecision(request, *basis)) {
      WriteIdentity(*kept->caller, kept->workspaces_ids, identity);
      *caller = kept->caller;
      if (request.grants && kept->grants) request.grants->Adopt(kept->grants->Built());
      return absl::OkStatus();
    }
  }
  absl::Status decided = Decide(validator, request, identity, caller);
  if (decided.ok() && basis && *caller) {
    const std::string* ids = identity->First(keys::kWorkspacesIDs);
    KeepDecision(request, *basis,
                 KeptDecision{.workspaces_ids = ids != nullptr ? *ids : "",
                              .caller = *caller,
                              .grants = request.grants});
  }
  return decided;
}

}  // namespace vorn::portune::authorization
