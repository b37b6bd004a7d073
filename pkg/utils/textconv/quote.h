#pragma once

#include <string>
#include <string_view>

namespace vorn::utils::textconv {

// The text in double quotes as Go's %q (strconv.Quote) prints it: backslash
// and double quote escaped, \a \b \f \n \r \t \v, other control characters
// as \xNN, invalid UTF-8 bytes as \xNN, other non-printable runes as \uNNNN
// or \UNNNNNNNN; printable runes, non-ASCII included, stay as they are.
std::string QuoteEscaped(std::string_view s);
void AppendQuoteEscaped(std::string* out, std::string_view s);

// Whether Go's unicode.IsPrint holds for r (letters, marks, numbers,
// punctuation, symbols and the ASCII space). Unassigned code points other
// than the non-characters count as printable.
bool IsPrintableRune(char32_t r);

}  // namespace vorn::utils::textconv
