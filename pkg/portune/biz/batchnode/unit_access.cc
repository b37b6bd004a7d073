/*
 * Finds the edge unit a batch call names and decides whether the caller may reach its cluster.
 * LookupEdgeUnit comes first, since its `cluster_ref` is the cluster to pass to CheckUnitAccess.
 */
#include "pkg/portune/biz/batchnode/unit_access.h"

#include "absl/strings/str_cat.h"
#include "pkg/portune/biz/edgeunit/edgeunit.h"
#include "pkg/portune/biz/edgeunit/service_steps.h"

namespace vorn::portune::biz::batchnode {

absl::StatusOr<std::shared_ptr<const EdgeUnit>> LookupEdgeUnit(const integration::kube::EdgeUnitInformer& informer,
                                                               const std::string& name) {
  if (name.empty()) return absl::InvalidArgumentError("edgeunit is required");
  auto unit = edgeunit::Get(informer, name);
  if (!unit.ok()) return unit.status();
  // Stops here so that no access check runs with an empty cluster name. The dereference relies on
  // edgeunit::Get not returning OK with a null unit.
  if ((*unit)->spec.cluster_ref.empty()) {
    return absl::InternalError(absl::StrCat("the edgeunit ", name, " has no clusterRef"));
  }
  return unit;
}

absl::Status CheckUnitAccess(const domainobj::keys::CallContext& ctx,
                             integration::userresources::VisibleWorkspaceResources& wscli, bool workspace_scoped,
                             int64_t workspace_id, const std::string& cluster) {
  // `workspace_id` counts only in this branch; the unscoped check ignores it.
  if (workspace_scoped) return edgeunit::CheckWorkspaceAccess(ctx, wscli, workspace_id, cluster);
  return edgeunit::CheckCallerReach(ctx, wscli, cluster);
}

}  // namespace vorn::portune::biz::batchnode
