// The SingleJoinConfig custom resource (batch.vorn.io/v1alpha1,
// cluster-scoped) that keeps a single join configuration in its edge unit's
// member cluster.
#pragma once

#include <string>

#include "absl/status/statusor.h"
#include "batch/v1alpha1/joinconfig/join_config.pb.h"
#include "common/v1alpha1/objectmeta.pb.h"

namespace vorn::portune::biz::singjoinconfig {

inline constexpr char kSingleJoinConfigResource[] = "singlejoinconfigs";
inline constexpr char kSingleJoinConfigKind[] = "SingleJoinConfig";

// Compact JSON: kind, apiVersion, metadata, spec, an empty status. Of the
// spec, cgroupDriver and hubProtocol are always written, the other members
// only when not empty. `meta` may be null.
std::string V1alpha1ToJSON(const ::vorn::io::api::common::v1alpha1::ObjectMeta* meta,
                           const ::vorn::io::api::batch::v1alpha1::joinconfig::SingleJoinConfigSpec& spec);

// The message's own JSON reading: unknown members ignored, enumerations by
// name.
absl::StatusOr<::vorn::io::api::batch::v1alpha1::joinconfig::SingleJoinConfig> V1alpha1FromJSON(
    const std::string& json);

}  // namespace vorn::portune::biz::singjoinconfig
