// The workspace a request of the node-group, rule or rule-endpoint services
// names: its own id in the workspace-scoped version (`M::kWorkspaceScoped`),
// else 0, any of the caller's workspaces, whatever the request carries.
#pragma once

#include <cstdint>

namespace vorn::portune::biz::nodegroup {

template <class M, class Request>
int64_t WorkspaceOf(const Request& req) {
  if constexpr (M::kWorkspaceScoped) {
    return req.workspaceid();
  } else {
    return 0;
  }
}

}  // namespace vorn::portune::biz::nodegroup
