/*
 * Parses integers and booleans by the rules of Go's strconv and words errors the same way.
 * ParseUnsigned does the digit work and reports an Outcome without text; ParseUint and ParseInt
 * turn it into a status under their own name, and ParseInt adds the sign and the signed range.
 */
#include "pkg/utils/textconv/parse.h"

#include <string>

#include "absl/status/status.h"
#include "pkg/utils/textconv/quote.h"

namespace vorn::utils::textconv {
namespace {

// `fn` is the public function's name and `input` the text as the caller gave it, so the message
// does not show inner steps such as a removed sign.
absl::Status NumError(std::string_view fn, std::string_view input, std::string_view reason) {
  std::string text = "strconv.";
  text.append(fn);
  text.append(": parsing ");
  AppendQuoteEscaped(&text, input);
  text.append(": ");
  text.append(reason);
  return absl::InvalidArgumentError(text);
}

constexpr std::string_view kSyntax = "invalid syntax";
constexpr std::string_view kRange = "value out of range";

// Sets the bit that separates ASCII upper from lower case. Other characters may change as well, so
// the result is only good for comparing with letters.
char Lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

// Go's underscoreOK: underscores only between digits or after a base prefix.
bool UnderscoreOk(std::string_view s) {
  // The kind of the last character: '^' for the start, '0' for a digit or base prefix, '_' for an
  // underscore, '!' for anything else. An underscore needs '0' before it, so "0x_1F" passes and
  // "1__0" does not.
  char saw = '^';
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  // An underscore at the end has no digit after it.
  return saw != '_';
}

enum class Outcome { kOk, kSyntax, kRange };

// Go's ParseUint without the error wrapping; `value` is the clamped result.
Outcome ParseUnsigned(std::string_view s, int base, int bit_size, uint64_t* value) {
  *value = 0;
  if (s.empty()) return Outcome::kSyntax;
  const bool base0 = base == 0;
  // Kept whole because the underscore check needs the base prefix, which is cut off below.
  const std::string_view s0 = s;
  if (base0) {
    base = 10;
    if (s[0] == '0') {
      if (s.size() >= 3 && Lower(s[1]) == 'b') {
        base = 2;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
        base = 8;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
        base = 16;
        s.remove_prefix(2);
      } else {
        // A leading 0 alone means octal. For "0" nothing is left after the cut, and the loop below
        // does not run, which gives the right value 0. "0x" is too short for a prefix and fails at
        // the x.
        base = 8;
        s.remove_prefix(1);
      }
    }
  } else if (base < 2 || base > 36) {
    return Outcome::kSyntax;
  }
  if (bit_size <= 0 || bit_size > 64) bit_size = 64;
  // The smallest n for which n * base no longer fits in 64 bits, so the test against it has to
  // come before the multiplication.
  const uint64_t cutoff = UINT64_MAX / static_cast<uint64_t>(base) + 1;
  const uint64_t max_val = bit_size == 64 ? UINT64_MAX : (uint64_t{1} << bit_size) - 1;
  bool underscores = false;
  uint64_t n = 0;
  for (const char c : s) {
    int d;
    if (c == '_' && base0) {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = Lower(c) - 'a' + 10;
    } else {
      return Outcome::kSyntax;
    }
    if (d >= base) return Outcome::kSyntax;
    if (n >= cutoff) {
      *value = max_val;
      return Outcome::kRange;
    }
    n *= static_cast<uint64_t>(base);
    const uint64_t n1 = n + static_cast<uint64_t>(d);
    // The first test catches a wrap of the addition, the second the limit of a smaller size. With
    // 8 bits, "256" reaches 250 + 6 and exceeds 255. The loop ends right there, so "300x" is out
    // of range and not a syntax error.
    if (n1 < n || n1 > max_val) {
      *value = max_val;
      return Outcome::kRange;
    }
    n = n1;
  }
  if (underscores && !UnderscoreOk(s0)) return Outcome::kSyntax;
  *value = n;
  return Outcome::kOk;
}

}  // namespace

absl::StatusOr<uint64_t> ParseUint(std::string_view s, int base, int bit_size) {
  uint64_t v;
  switch (ParseUnsigned(s, base, bit_size, &v)) {
    case Outcome::kOk: return v;
    case Outcome::kSyntax: return NumError("ParseUint", s, kSyntax);
    case Outcome::kRange: return NumError("ParseUint", s, kRange);
  }
  return v;
}

absl::StatusOr<int64_t> ParseInt(std::string_view s, int base, int bit_size) {
  if (s.empty()) return NumError("ParseInt", s, kSyntax);
  const std::string_view s0 = s;
  bool neg = false;
  // Only one sign is removed. A second one, or a sign with nothing behind it, is a syntax error in
  // ParseUnsigned.
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  if (bit_size <= 0 || bit_size > 64) bit_size = 64;
  uint64_t un;
  switch (ParseUnsigned(s, base, bit_size, &un)) {
    case Outcome::kOk: break;
    case Outcome::kSyntax: return NumError("ParseInt", s0, kSyntax);
    case Outcome::kRange: return NumError("ParseInt", s0, kRange);
  }
  // The negative side reaches one further: with 8 bits the cutoff is 128, so "-128" passes and
  // "128" does not.
  const uint64_t cutoff = uint64_t{1} << (bit_size - 1);
  if (!neg && un >= cutoff) return NumError("ParseInt", s0, kRange);
  if (neg && un > cutoff) return NumError("ParseInt", s0, kRange);
  // Negating while still unsigned keeps the lowest value, whose magnitude has no positive int64_t,
  // free of signed overflow.
  return neg ? static_cast<int64_t>(0 - un) : static_cast<int64_t>(un);
}

// Only these spellings count; mixed case such as "tRUE" is a syntax error.
absl::StatusOr<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return NumError("ParseBool", s, kSyntax);
}

}  // namespace vorn::utils::textconv
