// An error of ours that names what failed before the cause it came from.
#pragma once

#include <string>

#include "absl/status/status.h"

namespace vorn::integration::quarn {

// An error of our own behind a message: "<message>: <cause text>", same code.
absl::Status Wrap(const absl::Status& cause, const std::string& message);

}  // namespace vorn::integration::quarn
