// The access engine's questions about a request of the device and
// device-model services. Both API versions share the request messages: the v1beta2
// requests name their workspace, the v1beta1 ones name none (0: any of the
// caller's workspaces), whatever a client put in the field.
#pragma once

#include <cstdint>

#include "absl/status/statusor.h"
#include "pkg/domainobj/access/reach.h"

namespace vorn::portune::biz::device {

namespace access = ::vorn::domainobj::access;

inline int64_t WorkspaceOf(int64_t named, bool names_workspace) { return names_workspace ? named : 0; }

// The request's cluster and, where the request has one, its namespace.
template <class Request>
access::Question QuestionOf(const Request& req, bool names_workspace, access::Operation op) {
  access::Question q{
      .workspace_id = WorkspaceOf(req.workspaceid(), names_workspace), .cluster = req.cluster(), .op = op};
  if constexpr (requires { req.namespace_(); }) q.namespace_name = req.namespace_();
  return q;
}

// A list in one namespace asks about that namespace; one naming none runs
// across the cluster and answers the filter that narrows it.
template <class Request>
absl::StatusOr<access::ListFilter> ListReach(const domainobj::keys::CallContext& ctx, access::ResourceSource& wscli,
                                             const Request& req, bool names_workspace) {
  if (req.namespace_().empty()) {
    return access::CheckList(ctx, wscli, WorkspaceOf(req.workspaceid(), names_workspace), req.cluster());
  }
  const access::Question q = QuestionOf(req, names_workspace, access::Operation::kReadNamespaced);
  if (absl::Status st = access::CheckReach(ctx, wscli, q); !st.ok()) return st;
  return access::ListFilter::All();
}

}  // namespace vorn::portune::biz::device
