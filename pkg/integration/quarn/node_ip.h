// A member-cluster node's internal address.
#pragma once

#include <string>

#include "quarn.io/api/core/v1alpha1/node.pb.h"

namespace vorn::integration::quarn {

// The first status address of type "InternalIP" (any case); "" when the
// node, its status or such an address is missing.
std::string GetNodeIP(const ::quarn::io::api::core::v1alpha1::Node* node);

}  // namespace vorn::integration::quarn
