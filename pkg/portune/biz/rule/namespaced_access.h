// The access steps the rule and rule-endpoint services share: the cluster
// and namespace of a request, a single delete that a context marked as
// already checked skips, and the batch's cluster kept for its entries.
#pragma once

#include <cstdint>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/portune/biz/nodegroup/workspace_access.h"
#include "pkg/utils/batchtask/context.h"

namespace vorn::portune::biz::rule {

using nodegroup::WorkspaceAccess;
using nodegroup::WorkspaceOf;

template <class Request>
absl::Status Reach(const WorkspaceAccess& access, const domainobj::keys::CallContext& ctx, const Request& req) {
  return access.Check(ctx, WorkspaceOf(req), req.cluster(), req.namespace_());
}

template <class Request>
absl::Status ReachForDelete(const WorkspaceAccess& access, const domainobj::keys::CallContext& ctx,
                            const Request& req) {
  if (utils::batchtask::UserResourceCheckedByContext(ctx)) return absl::OkStatus();
  return Reach(access, ctx, req);
}

// The batch's own check (cluster alone) and, in the workspace-scoped
// version, the context that tells the entries the batch's cluster.
inline absl::StatusOr<domainobj::keys::CallContext> BatchContext(const WorkspaceAccess& access,
                                                                 const domainobj::keys::CallContext& ctx,
                                                                 int64_t workspace_id, const std::string& cluster) {
  if (!access.Enabled()) return ctx;
  if (auto st = access.Check(ctx, workspace_id, cluster, ""); !st.ok()) return st;
  return utils::batchtask::ContextWithClusterName(ctx, cluster);
}

}  // namespace vorn::portune::biz::rule
