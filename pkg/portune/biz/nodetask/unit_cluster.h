// The member cluster a node-task request works in: the one of the edge unit
// it names.
#pragma once

#include <string>

#include "absl/status/statusor.h"
#include "pkg/integration/kube/edge_unit_informer.h"

namespace vorn::portune::biz::nodetask {

// InvalidArgument for an empty name, NotFound "the edgeunit <name> not
// found", Internal when the cache fails.
absl::StatusOr<std::string> UnitCluster(const integration::kube::EdgeUnitInformer& edgeunits,
                                        const std::string& edgeunit);

}  // namespace vorn::portune::biz::nodetask
