// The access engine's questions about a request of the rule and
// rule-endpoint services: the cluster and namespace it names, in the
// workspace of its version (see nodegroup::WorkspaceOf).
#pragma once

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "pkg/domainobj/access/reach.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/portune/biz/nodegroup/request_workspace.h"

namespace vorn::portune::biz::rule {

namespace access = ::vorn::domainobj::access;

template <class M, class Request>
absl::Status Reach(const domainobj::keys::CallContext& ctx, access::ResourceSource& wscli, const Request& req,
                   access::Operation op) {
  return access::CheckReach(ctx, wscli,
                            {.workspace_id = nodegroup::WorkspaceOf<M>(req),
                             .cluster = req.cluster(),
                             .namespace_name = req.namespace_(),
                             .op = op});
}

// A list in one namespace asks about that namespace; one naming none runs
// across the cluster and answers the filter that narrows it.
template <class M, class Request>
absl::StatusOr<access::ListFilter> ListReach(const domainobj::keys::CallContext& ctx, access::ResourceSource& wscli,
                                             const Request& req) {
  if (req.namespace_().empty()) return access::CheckList(ctx, wscli, nodegroup::WorkspaceOf<M>(req), req.cluster());
  if (absl::Status st = Reach<M>(ctx, wscli, req, access::Operation::kReadNamespaced); !st.ok()) return st;
  return access::ListFilter::All();
}

// A batch delete's own question, the cluster alone; each entry's single
// delete then asks about its namespace.
template <class M, class BatchRequest>
absl::Status BatchReach(const domainobj::keys::CallContext& ctx, access::ResourceSource& wscli,
                        const BatchRequest& req) {
  return access::CheckReach(ctx, wscli,
                            {.workspace_id = nodegroup::WorkspaceOf<M>(req),
                             .cluster = req.cluster(),
                             .op = access::Operation::kWriteNamespaced});
}

}  // namespace vorn::portune::biz::rule
