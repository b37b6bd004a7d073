// What the system services read from the dynamic properties, with every
// failure (an unbound reader included) as Internal with the reader's text.
#pragma once

#include <memory>
#include <vector>

#include "absl/status/statusor.h"
#include "pkg/integration/dynamicproperties/dynamic_properties.h"

namespace vorn::portune::service::system {

absl::StatusOr<integration::dynamicproperties::VornPortuneProperties> ReadVornPortuneProperties(
    const std::shared_ptr<const integration::dynamicproperties::Reader>& reader);
absl::StatusOr<std::vector<integration::dynamicproperties::FeatureGate>> ReadFeatureGates(
    const std::shared_ptr<const integration::dynamicproperties::Reader>& reader);

}  // namespace vorn::portune::service::system
