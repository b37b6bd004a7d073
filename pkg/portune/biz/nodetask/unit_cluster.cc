/*
 * Resolves an edge unit's name to the member cluster in its spec, reading the unit through the
 * informer and passing a failed lookup's status on unchanged.
 */
#include "pkg/portune/biz/nodetask/unit_cluster.h"

#include "pkg/portune/biz/edgeunit/edgeunit.h"

namespace vorn::portune::biz::nodetask {

absl::StatusOr<std::string> UnitCluster(const integration::kube::EdgeUnitInformer& edgeunits,
                                        const std::string& edgeunit) {
  if (edgeunit.empty()) return absl::InvalidArgumentError("edgeunit is required");
  auto unit = edgeunit::Get(edgeunits, edgeunit);
  if (!unit.ok()) return unit.status();
  return (*unit)->spec.cluster_ref;
}

}  // namespace vorn::portune::biz::nodetask
