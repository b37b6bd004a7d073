#pragma once

#include <string>
#include <string_view>

#include "pkg/utils/jsonescape/json_escape.h"

namespace vorn::utils::protojson {

// Strings are escaped by the one JSON string escaper.
using jsonescape::AppendJsonString;
using jsonescape::EscapeOptions;

// Standard base64 with padding.
void AppendBase64(std::string* out, std::string_view data);
// Standard or URL alphabet, padding optional (`strict`: standard, padded).
bool DecodeBase64(std::string_view text, bool strict, std::string* out);

}  // namespace vorn::utils::protojson
