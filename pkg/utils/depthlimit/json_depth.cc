/*
 * Walks JSON text once, counting open brackets and lines, and stops at the bracket that exceeds
 * the limit; that position can then be worded as a parse error. The walk is a loop, so deep input
 * costs no stack.
 */
#include "pkg/utils/depthlimit/json_depth.h"

#include "absl/strings/str_cat.h"

namespace vorn::utils::depthlimit {

std::optional<TooDeep> FindTooDeepJson(std::string_view text, int max_depth) {
  int depth = 0;
  int line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '\n':
        ++line;
        line_start = i + 1;
        break;
      case '"':
        // A string holds no raw line break a parser accepts, so lines stay right.
        for (++i; i < text.size() && text[i] != '"'; ++i) {
          // Steps over the escaped character, so an escaped quote does not end the string.
          if (text[i] == '\\') ++i;
        }
        break;
      case '[':
      case '{':
        if (++depth > max_depth) return TooDeep{i, line, static_cast<int>(i - line_start) + 1};
        break;
      case ']':
      case '}':
        // A stray closer must not push the count below zero, or later brackets would gain extra
        // room.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

std::string TooDeepJsonMessage(const TooDeep& where) {
  return absl::StrCat("parse error at line ", where.line, ", column ", where.column, ": JSON nested too deeply");
}

}  // namespace vorn::utils::depthlimit
