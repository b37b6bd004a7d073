#include "pkg/utils/depthlimit/json_syntax.h"

#include "absl/strings/str_cat.h"

namespace vorn::utils::depthlimit {
namespace {

// "parse error at line L, column C: " for the character at `end`.
std::string Where(std::string_view text, std::size_t end) {
  int line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return absl::StrCat("parse error at line ", line, ", column ", end - line_start + 1, ": ");
}

}  // namespace

std::string JsonSyntaxErrorMessage(std::string_view text, std::size_t byte) {
  const std::size_t at = byte == 0 ? 0 : byte - 1;
  const std::size_t end = at < text.size() ? at : text.size();
  const std::string where = Where(text, end);
  if (at >= text.size()) return where + "unexpected end of JSON input";
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x20 || c >= 0x7F) return absl::StrCat(where, "invalid byte 0x", absl::Hex(c, absl::kZeroPad2));
  return absl::StrCat(where, "invalid character '", std::string(1, static_cast<char>(c)), "'");
}

std::string JsonNumberRangeMessage(std::string_view text, std::string_view parser_text) {
  const std::size_t open = parser_text.find('\'');
  const std::size_t close = parser_text.rfind('\'');
  if (open == std::string_view::npos || close <= open + 1) return "parse error: number out of range";
  const std::string_view number = parser_text.substr(open + 1, close - open - 1);
  // Where the number stands; its text might also occur inside a string
  // before it, which only moves the place named.
  std::size_t at = text.find(number);
  if (at == std::string_view::npos) at = text.size();
  return Where(text, at) + "number " + std::string(number) + " out of range";
}

}  // namespace vorn::utils::depthlimit
