/*
 * Resolves the edge unit named by a request through the informer and refuses one without a member
 * cluster, so callers can use cluster_ref of a returned unit unchecked.
 */
#include "pkg/portune/biz/batchnode/edgeunit_lookup.h"

#include "absl/strings/str_cat.h"
#include "pkg/portune/biz/edgeunit/edgeunit.h"

namespace vorn::portune::biz::batchnode {

absl::StatusOr<std::shared_ptr<const EdgeUnit>> LookupEdgeUnit(const integration::kube::EdgeUnitInformer& informer,
                                                               const std::string& name) {
  if (name.empty()) return absl::InvalidArgumentError("edgeunit is required");
  auto unit = edgeunit::Get(informer, name);
  // The lookup's status passes through unchanged, keeping its code and message.
  if (!unit.ok()) return unit.status();
  if ((*unit)->spec.cluster_ref.empty()) {
    return absl::InternalError(absl::StrCat("the edgeunit ", name, " has no clusterRef"));
  }
  return unit;
}

}  // namespace vorn::portune::biz::batchnode
