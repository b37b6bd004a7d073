// What the authorization step decided for a call it let through, kept by
// each thread for the client's next call alike: the same token, route and
// reach, on the same basis (validator, permission table, workspace SDK
// answers). Such a call gets the same caller, identity and grants without
// asking the SDK again. Refusals are never kept: each is made afresh.
#pragma once

#include <memory>
#include <string>

#include "pkg/domainobj/keys/access_models.h"
#include "pkg/domainobj/keys/caller.h"
#include "pkg/portune/authorization/validator.h"

namespace vorn::portune::authorization {

struct KeptDecision {
  std::string workspaces_ids;  // the identity's "workspaces-ids"
  std::shared_ptr<const domainobj::keys::Caller> caller;
  // The grants of the call that decided: those the step built, and those
  // its service went on to build. Each is the caller's in one workspace on
  // the basis' answers, so a call alike takes them as its own.
  std::shared_ptr<domainobj::keys::AccessModels> grants;
};

// This thread's decision for `request` on `basis`; null when it keeps none.
const KeptDecision* FindKeptDecision(const AccessRequest& request, const DecisionBasis& basis);

// Kept for this thread's next call alike, in place of what its slot held.
void KeepDecision(const AccessRequest& request, const DecisionBasis& basis, KeptDecision decision);

}  // namespace vorn::portune::authorization
