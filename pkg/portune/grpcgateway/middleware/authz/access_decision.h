// The one decision both doors make for a call: who the caller is, then,
// unless it is an administrator, its reach and the route's permission.
#pragma once

#include "absl/status/status.h"
#include "pkg/domainobj/keys/call_metadata.h"
#include "pkg/portune/grpcgateway/middleware/authz/validator.h"

namespace vorn::portune::grpcgateway::middleware::authz {

// OK to let the call through, with "is-admin", "is-platform-role" and
// "workspaces-ids" written into `identity`. Otherwise the refusal:
// Unavailable until the permission table has loaded once, then the status
// of the first step that refused.
absl::Status AuthorizeAccess(IValidator& validator, const AccessRequest& request, domainobj::keys::CallMetadata* identity);

}  // namespace vorn::portune::grpcgateway::middleware::authz
