// The first step of every batch call: the edge unit the request names,
// whose member cluster the call works in.
#pragma once

#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "pkg/integration/kube/edge_unit_informer.h"
#include "pkg/portune/biz/batchnode/join_commands.h"

namespace vorn::portune::biz::batchnode {

// The cached unit: InvalidArgument for no name, NotFound "the edgeunit
// <name> not found", Internal when the cache fails or the stored unit names
// no member cluster.
absl::StatusOr<std::shared_ptr<const EdgeUnit>> LookupEdgeUnit(const integration::kube::EdgeUnitInformer& informer,
                                                               const std::string& name);

}  // namespace vorn::portune::biz::batchnode
