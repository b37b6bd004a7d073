// A call as the front door would hand it to a service: the caller's bearer
// token, the workspaces it belongs to ("workspaces-ids") and, when asked,
// a platform role.
#pragma once

#include <string>

#include "pkg/domainobj/keys/call_context.h"
#include "pkg/domainobj/keys/call_metadata.h"

namespace vorn::portune::biz::clusterresource::testing {

inline domainobj::keys::CallContext CallerIn(const std::string& workspace_ids, bool platform_role = false) {
  domainobj::keys::CallContext ctx;
  ctx.metadata.Add(domainobj::keys::kAuthorization, "Bearer caller-token");
  if (!workspace_ids.empty()) ctx.metadata.Add(domainobj::keys::kWorkspacesIDs, workspace_ids);
  if (platform_role) ctx.metadata.Add(domainobj::keys::kIsPlatformRole, "true");
  return ctx;
}

}  // namespace vorn::portune::biz::clusterresource::testing
