// How a failed call to the container-management service reads in our own
// errors: the call's code, and its status as "rpc error: code = <Name> desc =
// <text>".
#pragma once

#include <string>

#include "absl/status/status.h"

namespace vorn::integration::quarn {

// "<message>: rpc error: code = <Name> desc = <text>", with the call's code.
absl::Status CallError(const absl::Status& cause, const std::string& message);
// "rpc error: code = <Name> desc = <text>" alone, with the call's code.
absl::Status CallError(const absl::Status& cause);
// The text alone, for an answer that takes a code of its own.
std::string CallText(const absl::Status& cause);

}  // namespace vorn::integration::quarn
