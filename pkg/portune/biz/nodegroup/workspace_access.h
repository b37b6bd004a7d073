// The access step of the workspace-scoped node-group, rule and rule-endpoint
// services: the caller's model for the request's workspace (the caller's
// workspaces when it is 0) must reach the cluster and, where one is named,
// the namespace: held whole or shared with the cluster, or granted by name.
// Without a workspace SDK (the unscoped versions) it passes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "absl/status/status.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/integration/userresources/workspace_resources.h"

namespace vorn::portune::biz::nodegroup {

class WorkspaceAccess {
 public:
  // Null: every check passes.
  explicit WorkspaceAccess(std::shared_ptr<integration::userresources::VisibleWorkspaceResources> wscli)
      : wscli_(std::move(wscli)) {}

  bool Enabled() const { return wscli_ != nullptr; }

  // The model's failure or the check's PermissionDenied, unchanged.
  absl::Status Check(const domainobj::keys::CallContext& ctx, int64_t workspace_id, const std::string& cluster,
                     const std::string& namespace_name) const;

 private:
  std::shared_ptr<integration::userresources::VisibleWorkspaceResources> wscli_;
};

// The request's workspace id; 0 for a version whose requests carry none.
template <class Request>
int64_t WorkspaceOf(const Request& req) {
  if constexpr (requires { req.workspaceid(); }) {
    return req.workspaceid();
  } else {
    return 0;
  }
}

}  // namespace vorn::portune::biz::nodegroup
