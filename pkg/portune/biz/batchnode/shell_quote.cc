/*
 * Quotes a value for a shell command line, in one pass that looks for a character outside the
 * plain set and a second that builds the quoted text.
 */
#include "pkg/portune/biz/batchnode/shell_quote.h"

#include "absl/strings/ascii.h"

namespace vorn::portune::biz::batchnode {
namespace {

bool IsPlain(char c) {
  if (absl::ascii_isalnum(static_cast<unsigned char>(c))) return true;
  switch (c) {
    case '.': case '_': case ':': case '/': case '=': case '@': case '%': case '+': case ',': case '-':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string ShellQuote(std::string_view value) {
  bool plain = true;
  for (char c : value) plain = plain && IsPlain(c);
  if (plain) return std::string(value);
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

}  // namespace vorn::portune::biz::batchnode
