#include "pkg/utils/depthlimit/json_syntax.h"

#include "absl/strings/str_cat.h"

namespace vorn::utils::depthlimit {

std::string JsonSyntaxErrorMessage(std::string_view text, std::size_t byte) {
  const std::size_t at = byte == 0 ? 0 : byte - 1;
  const std::size_t end = at < text.size() ? at : text.size();
  int line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  const std::string where = absl::StrCat("parse error at line ", line, ", column ", end - line_start + 1, ": ");
  if (at >= text.size()) return where + "unexpected end of JSON input";
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x20 || c >= 0x7F) return absl::StrCat(where, "invalid byte 0x", absl::Hex(c, absl::kZeroPad2));
  return absl::StrCat(where, "invalid character '", std::string(1, static_cast<char>(c)), "'");
}

}  // namespace vorn::utils::depthlimit
