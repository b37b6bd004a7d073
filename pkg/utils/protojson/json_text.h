#pragma once

#include <string>
#include <string_view>

namespace vorn::utils::protojson {

// How strings are escaped on output.
struct EscapeOptions {
  // "<", ">", "&", U+2028 and U+2029 as \u escapes, as Go's encoding/json does.
  bool html_safe = false;
  // Invalid UTF-8 as U+FFFD; otherwise AppendJsonString fails on it.
  bool replace_invalid = false;
  // Invalid UTF-8 copied byte for byte, for texts that are not ours to mend
  // (a status message); wins over replace_invalid.
  bool keep_invalid = false;
};

// Appends s as a JSON string literal. False only on invalid UTF-8 when
// replace_invalid and keep_invalid are off (out then holds a partial literal).
bool AppendJsonString(std::string* out, std::string_view s, const EscapeOptions& options);

// Standard base64 with padding.
void AppendBase64(std::string* out, std::string_view data);
// Standard or URL alphabet, padding optional (`strict`: standard, padded).
bool DecodeBase64(std::string_view text, bool strict, std::string* out);

}  // namespace vorn::utils::protojson
