// JSON text in the form every JSON answer of the system uses: compact, UTF-8,
// with <, > and & inside strings written as \u003c, \u003e and \u0026 (and
// U+2028, U+2029 escaped), invalid UTF-8 replaced by U+FFFD.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "pkg/utils/jsonescape/json_escape.h"

namespace vorn::utils::strings {

std::string MarshalJSON(const nlohmann::json& value);

// Applies the escaping above to JSON text that is already valid.
using jsonescape::EscapeHTMLInJSON;

}  // namespace vorn::utils::strings
