#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn::utils::textconv {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the rune at s[i] the way Go does: an invalid or overlong sequence,
// a surrogate or a value above U+10FFFF yields U+FFFD with width 1.
// Returns the width in bytes (0 only when i is past the end).
std::size_t DecodeRune(std::string_view s, std::size_t i, char32_t* rune);

// Number of runes in s; each invalid byte counts as one.
std::size_t RuneCount(std::string_view s);

// True when s is valid UTF-8.
bool ValidUtf8(std::string_view s);

// Where s may be cut at or before byte n without splitting a character: n
// when a character starts there (or n is the end), else the start of the
// character byte n is in (0 when none starts before it).
std::size_t CharacterStartAtOrBefore(std::string_view s, std::size_t n);

// The length of s less a last character cut short: a lead byte followed by
// fewer continuation bytes than it announces. A text cut by a bound that
// counts bytes then ends where its last whole character does.
std::size_t WholeCharactersLength(std::string_view s);

// Appends the UTF-8 encoding of r (U+FFFD for a surrogate or a value above U+10FFFF).
void AppendRune(std::string* out, char32_t r);

}  // namespace vorn::utils::textconv
