// Reads a program's configuration file the way both programs do: an empty
// path or a missing file keeps the defaults, anything else must decode.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "absl/status/status.h"

namespace vorn::domainobj::config {

// Reads `path` and hands its text to `decode`. Errors read
// "read config file: <cause>" or "format config: <cause>".
absl::Status LoadConfigFile(const std::string& path, const std::function<absl::Status(std::string_view)>& decode);

}  // namespace vorn::domainobj::config
