// Reads a program's configuration file the way both programs do: an empty
// path or a missing file keeps the defaults, anything else must decode.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"

namespace vorn::domainobj::config {

// A configuration file larger than this is refused, not read on.
inline constexpr size_t kMaxConfigFileBytes = 1u << 20;

// Decodes a file's text; the keys it does not define go to `unknown_keys`.
using ConfigDecoder = std::function<absl::Status(std::string_view text, std::vector<std::string>* unknown_keys)>;

// Reads `path` and hands its text to `decode`. Errors read
// "read config file: <cause>" or "format config: <cause>". Keys the file
// holds that no setting has are logged in one warning, and ignored.
absl::Status LoadConfigFile(const std::string& path, const ConfigDecoder& decode);

}  // namespace vorn::domainobj::config
