// The one JSON string escaper: a string as a JSON literal, in the forms the
// system's writers and their peers use, and the HTML-safe escaping of JSON
// text another encoder wrote.
#pragma once

#include <string>
#include <string_view>

namespace vorn::utils::jsonescape {

// How strings are escaped on output.
struct EscapeOptions {
  // "<", ">", "&", U+2028 and U+2029 as \u escapes, as Go's encoding/json does.
  bool html_safe = false;
  // Invalid UTF-8 as U+FFFD; otherwise AppendJsonString fails on it.
  bool replace_invalid = false;
  // Invalid UTF-8 copied byte for byte, for texts that are not ours to mend
  // (a status message); wins over replace_invalid.
  bool keep_invalid = false;
  // With replace_invalid: the U+FFFD written as the escape \ufffd.
  bool escape_replacement = false;
  // Backspace and form feed as \b and \f; otherwise \u0008 and \u000c.
  bool short_backspace_formfeed = true;
};

// Appends s as a JSON string literal. False only on invalid UTF-8 when
// replace_invalid and keep_invalid are off (out then holds a partial literal).
bool AppendJsonString(std::string* out, std::string_view s, const EscapeOptions& options);

// Writes "<", ">" and "&" in JSON text that is already valid as \u003c,
// \u003e and \u0026, and U+2028 and U+2029 as \u2028 and \u2029 unless
// line_separators is off. They can stand only inside its strings.
void EscapeHTMLInJSON(std::string& json, bool line_separators = true);

}  // namespace vorn::utils::jsonescape
