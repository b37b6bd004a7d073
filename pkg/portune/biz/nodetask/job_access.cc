/*
 * Looks up an edge unit's cluster through the informer, then checks the caller against that
 * cluster. Which of two checks runs is fixed at construction by workspace_scoped_. CheckedCluster
 * chains the two steps and hands out the cluster name only when both succeed.
 */
#include "pkg/portune/biz/nodetask/job_access.h"

#include "pkg/portune/biz/edgeunit/edgeunit.h"
#include "pkg/portune/biz/edgeunit/service_steps.h"

namespace vorn::portune::biz::nodetask {

absl::StatusOr<std::string> JobAccess::UnitCluster(const std::string& edgeunit) const {
  if (edgeunit.empty()) return absl::InvalidArgumentError("edgeunit is required");
  // The parameter does not hide the namespace of the same name, since a name before :: is looked
  // up among namespaces and types only.
  auto unit = edgeunit::Get(*edgeunits_, edgeunit);
  if (!unit.ok()) return unit.status();
  return (*unit)->spec.cluster_ref;
}

absl::Status JobAccess::Check(const domainobj::keys::CallContext& ctx, int64_t workspace_id,
                              const std::string& cluster) const {
  if (workspace_scoped_) return edgeunit::CheckWorkspaceAccess(ctx, *wscli_, workspace_id, cluster);
  // workspace_id plays no part on this path.
  return edgeunit::CheckCallerReach(ctx, *wscli_, cluster);
}

absl::StatusOr<std::string> JobAccess::CheckedCluster(const domainobj::keys::CallContext& ctx,
                                                      const std::string& edgeunit, int64_t workspace_id) const {
  auto cluster = UnitCluster(edgeunit);
  if (!cluster.ok()) return cluster.status();
  if (auto st = Check(ctx, workspace_id, *cluster); !st.ok()) return st;
  return cluster;
}

}  // namespace vorn::portune::biz::nodetask
