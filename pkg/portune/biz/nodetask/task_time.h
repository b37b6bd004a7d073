// Times of the node tasks: Unix seconds in the API, RFC 3339 texts in
// KubeEdge's job resources.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace vorn::portune::biz::nodetask {

// Whole seconds in the process's local zone (UTC when none is set), "Z" for
// a zero offset, else "+hh:mm" / "-hh:mm". 0 is the epoch like any other time.
std::string FormatTaskTime(int64_t unix_seconds);

// An RFC 3339 text read with its own offset ("Z" is UTC); a fraction of a
// second is dropped. The error is the parser's.
absl::StatusOr<int64_t> ParseTaskTime(std::string_view text);

}  // namespace vorn::portune::biz::nodetask
