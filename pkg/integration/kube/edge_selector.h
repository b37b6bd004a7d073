// Narrows a label selector to the objects that carry a marker label with an
// empty value ("vorn.io/app=", "node-role.kubernetes.io/edge=").
#pragma once

#include <string>

#include "absl/status/statusor.h"

namespace vorn::integration::kube {

// The selector's canonical text with "<key>=" added. An empty key returns the
// source unchanged, unparsed. Errors: "failed to parse label selector
// '<source>': <cause>", "failed to create a new label requirement: <cause>".
absl::StatusOr<std::string> AppendEdgeLabelSelectorCondition(const std::string& key, const std::string& source);

}  // namespace vorn::integration::kube
