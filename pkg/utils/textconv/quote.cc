/*
 * Writes text in Go's quoted form, escaping what would not print. AppendQuoteEscaped decodes one
 * rune at a time, asks IsPrintableRune whether it may stay, and otherwise picks the shortest
 * escape form that fits. Bytes that do not decode are written from the input itself, because the
 * decoder reports them all as the same replacement rune.
 */
#include "pkg/utils/textconv/quote.h"

#include <algorithm>
#include <iterator>

#include "pkg/utils/textconv/utf8.h"

namespace vorn::utils::textconv {
namespace {

// Both ends are inclusive.
struct Range {
  char32_t lo, hi;
};

// Runes above U+00A0 that are not printable in Go's sense: space separators
// other than U+0020, format characters, line and paragraph separators and
// private-use ranges. Sorted.
constexpr Range kNotPrint[] = {
    {0x00A0, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
    {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},
    {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xF8FF},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
};

constexpr char kHex[] = "0123456789abcdef";

// Writes exactly `digits` hex digits, highest first, with leading zeros: 0xA0 with 4 digits gives
// "00a0". Bits above those digits are dropped, so the caller must choose a width that holds v.
void AppendHex(std::string* out, char32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out->push_back(kHex[(v >> shift) & 0xF]);
}

}  // namespace

bool IsPrintableRune(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (r < 0xA0) return false;
  // The mask ignores the plane and the lowest bit, so U+1FFFE and U+1FFFF both match.
  if ((r & 0xFFFE) == 0xFFFE) return false;  // non-characters of every plane
  // Finds the first range that starts after r; the one before it is the sole candidate, which
  // holds because the table is sorted and its ranges do not overlap. For U+2030 that is
  // 2028..202F, whose end lies below r, so the rune is printable.
  auto it = std::upper_bound(std::begin(kNotPrint), std::end(kNotPrint), r,
                             [](char32_t v, const Range& range) { return v < range.lo; });
  if (it == std::begin(kNotPrint)) return true;
  --it;
  return r > it->hi;
}

void AppendQuoteEscaped(std::string* out, std::string_view s) {
  out->push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t r;
    const std::size_t width = DecodeRune(s, i, &r);
    // Width 1 tells an invalid byte from a real U+FFFD, which takes three bytes and is printable.
    if (width == 1 && r == kReplacementChar) {
      out->append("\\x");
      AppendHex(out, static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    // Must come before the printable test, which both characters would pass unescaped.
    if (r == '"' || r == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(r));
    } else if (IsPrintableRune(r)) {
      out->append(s.substr(i, width));
    } else {
      switch (r) {
        case '\a': out->append("\\a"); break;
        case '\b': out->append("\\b"); break;
        case '\f': out->append("\\f"); break;
        case '\n': out->append("\\n"); break;
        case '\r': out->append("\\r"); break;
        case '\t': out->append("\\t"); break;
        case '\v': out->append("\\v"); break;
        default:
          if (r < ' ' || r == 0x7F) {
            out->append("\\x");
            AppendHex(out, r, 2);
          } else if (r < 0x10000) {
            out->append("\\u");
            AppendHex(out, r, 4);
          } else {
            out->append("\\U");
            AppendHex(out, r, 8);
          }
      }
    }
    i += width;
  }
  out->push_back('"');
}

std::string QuoteEscaped(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuoteEscaped(&out, s);
  return out;
}

}  // namespace vorn::utils::textconv
