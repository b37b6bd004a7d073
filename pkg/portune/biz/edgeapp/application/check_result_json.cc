/*
 * Replaces angle brackets and ampersands with their unicode escapes; valid JSON holds these only
 * inside strings, so the text still decodes to the same values.
 */
#include "pkg/portune/biz/edgeapp/application/check_result_json.h"

namespace vorn::portune::biz::edgeapp::check_result_internal {

std::string EscapeMarkup(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  for (char c : json) {
    switch (c) {
      case '<': out.append("\\u003c"); break;
      case '>': out.append("\\u003e"); break;
      case '&': out.append("\\u0026"); break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace vorn::portune::biz::edgeapp::check_result_internal
