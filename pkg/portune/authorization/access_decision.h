// The one decision both doors make for a call: who the caller is, then its
// reach and the route's permission.
#pragma once

#include <memory>

#include "absl/status/status.h"
#include "pkg/domainobj/keys/caller.h"
#include "pkg/domainobj/keys/call_metadata.h"
#include "pkg/portune/authorization/validator.h"

namespace vorn::portune::authorization {

// OK to let the call through, with the caller resolved into `caller` and
// "is-admin", "is-platform-role" and "workspaces-ids" written into
// `identity` from it. Otherwise the refusal: Unavailable until the
// permission table has loaded once, then the status of the first step that
// refused. A call alike to one this thread let through on the same basis
// (the validator's BasisFor) gets that call's caller, identity and grants.
absl::Status AuthorizeAccess(IValidator& validator, const AccessRequest& request, domainobj::keys::CallMetadata* identity,
                             std::shared_ptr<const domainobj::keys::Caller>* caller);

}  // namespace vorn::portune::authorization
