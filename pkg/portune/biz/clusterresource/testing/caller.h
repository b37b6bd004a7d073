// A call as the front door would hand it to a service: the caller's bearer
// token, the workspaces it belongs to ("workspaces-ids") and, when asked,
// a platform role.
#pragma once

#include <string>

#include "pkg/domainobj/keys/call_context.h"
#include "pkg/domainobj/keys/call_metadata.h"
#include "pkg/domainobj/keys/testing/resolved_call.h"

namespace vorn::portune::biz::clusterresource::testing {

inline domainobj::keys::CallContext CallerIn(const std::string& workspace_ids, bool platform_role = false) {
  return domainobj::keys::testing::ResolvedCall("Bearer caller-token", workspace_ids, platform_role);
}

}  // namespace vorn::portune::biz::clusterresource::testing
