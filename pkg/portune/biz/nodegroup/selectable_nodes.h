// The edge nodes a node group may take: those in no group, and the group's
// own members by name; then one page of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "quarn.io/api/core/v1alpha1/node.pb.h"

namespace vorn::portune::biz::nodegroup {

namespace qcore = ::quarn::io::api::core::v1alpha1;

// Keeps, in order, the nodes without the membership label and the labelled
// ones that `members` names. A node a group selects by labels alone is
// dropped.
void KeepSelectable(const std::vector<std::string>& members, qcore::ListNodesResponse& nodes);

// The kept nodes' page P of size S (0 meaning 10 for a page above 0, every
// node otherwise) with its page record. A negative size is refused.
absl::StatusOr<qcore::ListNodesResponse> PageNodes(const qcore::ListNodesResponse& kept, int32_t page,
                                                   int32_t page_size);

}  // namespace vorn::portune::biz::nodegroup
