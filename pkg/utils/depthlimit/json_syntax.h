// Words for JSON text that does not parse, so that callers never see a
// parser's own message (its exception ids and internal names).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn::utils::depthlimit {

// `byte` counts the characters a parser had read when it stopped, the last of
// them the one it refused: "parse error at line 1, column 1: invalid
// character 'x'", or "... unexpected end of JSON input" past the end.
std::string JsonSyntaxErrorMessage(std::string_view text, std::size_t byte);

// A number too large for a double ("1e400"), named by its text as the parser
// quotes it (between the first and last single quote of `parser_text`):
// "parse error at line 1, column 12: number 1e400 out of range".
std::string JsonNumberRangeMessage(std::string_view text, std::string_view parser_text);

}  // namespace vorn::utils::depthlimit
