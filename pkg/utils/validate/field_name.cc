/*
 * Turns a proto field name into its camel-case form in one pass over the bytes. Letters are
 * upper-cased at each word start, and the order of the branches decides which dots and underscores
 * vanish, stay or become "X".
 */
#include "pkg/utils/validate/field_name.h"

namespace vorn::utils::validate {
namespace {

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Words start at "_" or an upper-case letter; digits form words of their own.
std::string CamelCaseFieldName(std::string_view s) {
  std::string b;
  b.reserve(s.size() + 1);
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '.' && i + 1 < s.size() && IsLower(s[i + 1])) {
      continue;
    } else if (c == '.') {
      // A dot that is not followed by a lower-case letter becomes an underscore.
      b.push_back('_');
    } else if (c == '_' && (i == 0 || s[i - 1] == '.')) {
      // Comes before the branch that drops underscores, so "_x" gives "XX" and the name still
      // starts with a letter.
      b.push_back('X');
    } else if (c == '_' && i + 1 < s.size() && IsLower(s[i + 1])) {
      continue;
    } else if (IsDigit(c)) {
      b.push_back(c);
    } else {
      if (IsLower(c)) c = static_cast<char>(c - 'a' + 'A');
      b.push_back(c);
      // Copies the rest of the word. An underscore before a digit also lands in this branch and is
      // kept as it is: "a_1" gives "A_1".
      for (; i + 1 < s.size() && IsLower(s[i + 1]); ++i) b.push_back(s[i + 1]);
    }
  }
  return b;
}

}  // namespace vorn::utils::validate
