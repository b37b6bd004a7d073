// The container an image override aims at, as the member cluster's object
// writes it: a JSON-pointer-like path into the Deployment template.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace vorn::portune::biz::edgeapp {

// "/spec/template/spec/containers/<index>/image".
std::string ContainerPath(int32_t index);

// The index the path names: its sixth "/"-separated part as a decimal 32-bit
// number. "invalid path format: <path>" for five parts or fewer, "error
// parsing container index: <cause>" for a part that is no such number.
absl::StatusOr<int32_t> ContainerIndex(std::string_view path);

}  // namespace vorn::portune::biz::edgeapp
