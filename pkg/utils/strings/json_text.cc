/*
 * Serializes with the replace handler, because the default one throws on invalid UTF-8.
 */
#include "pkg/utils/strings/json_text.h"

namespace vorn::utils::strings {

std::string MarshalJSON(const nlohmann::json& value) {
  std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  EscapeHTMLInJSON(text);
  return text;
}

}  // namespace vorn::utils::strings
