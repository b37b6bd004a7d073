#include "pkg/utils/strings/json_text.h"

namespace vorn::utils::strings {

void EscapeHTMLInJSON(std::string& json) {
  // These characters and sequences can only occur inside strings in JSON.
  std::string out;
  out.reserve(json.size() + 16);
  for (size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' && (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  json.swap(out);
}

std::string MarshalJSON(const nlohmann::json& value) {
  std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  EscapeHTMLInJSON(text);
  return text;
}

}  // namespace vorn::utils::strings
