// Node upgrade jobs between the API's record and the resource's JSON text.
#pragma once

#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "batch/v1alpha1/node_task_upgrade.pb.h"

namespace vorn::portune::biz::nodetask {

namespace batch1 = ::vorn::io::api::batch::v1alpha1;

// "" for no job. A job without status writes an empty status object.
std::string ConvNodeUpgradeJobToCRJSON(const batch1::NodeUpgradeJob* job);

// The answer always holds spec and status. Errors, in the order checked:
// "failed to unmarshal the json string to the NodeUpgradeJob: …",
// "failed to convert the node task status to the view: …",
// "failed to parse status time <text>: …".
absl::StatusOr<batch1::NodeUpgradeJob> ConvNodeUpgradeJobToView(std::string_view text);

}  // namespace vorn::portune::biz::nodetask
