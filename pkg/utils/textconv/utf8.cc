/*
 * Decodes, counts, validates, cuts and encodes UTF-8. DecodeRune holds the rules for what is well
 * formed, and RuneCount and ValidUtf8 step through a string by the widths it returns, taking ASCII
 * bytes directly. The two cutting functions look at lead and continuation bits alone and do not
 * validate.
 */
#include "pkg/utils/textconv/utf8.h"

namespace vorn::utils::textconv {

std::size_t DecodeRune(std::string_view s, std::size_t i, char32_t* rune) {
  // Leaves *rune untouched; the other returns set it.
  if (i >= s.size()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  const std::size_t n = s.size() - i;
  const unsigned char c0 = p[0];
  if (c0 < 0x80) {
    *rune = c0;
    return 1;
  }
  *rune = kReplacementChar;
  // Checks k against the bytes left before reading, so a sequence cut off by the end of s is
  // rejected without reading past it.
  auto cont = [&](std::size_t k) { return k < n && (p[k] & 0xC0) == 0x80; };
  // 80..BF are continuation bytes without a lead, and C0 and C1 could only start overlong forms.
  // *rune already holds U+FFFD here, as it does at each later return of 1.
  if (c0 < 0xC2) return 1;
  if (c0 < 0xE0) {
    if (!cont(1)) return 1;
    *rune = (char32_t(c0 & 0x1F) << 6) | (p[1] & 0x3F);
    return 2;
  }
  if (c0 < 0xF0) {
    if (n < 2) return 1;
    const unsigned char c1 = p[1];
    // E0 needs A0..BF (no overlong); ED needs 80..9F (no surrogates).
    if (c0 == 0xE0 && c1 < 0xA0) return 1;
    if (c0 == 0xED && c1 > 0x9F) return 1;
    // For E4 B8 AD the payloads 4, 0x38 and 0x2D combine to U+4E2D.
    if (!cont(1) || !cont(2)) return 1;
    *rune = (char32_t(c0 & 0x0F) << 12) | (char32_t(c1 & 0x3F) << 6) | (p[2] & 0x3F);
    return 3;
  }
  if (c0 < 0xF5) {
    if (n < 2) return 1;
    const unsigned char c1 = p[1];
    // Below 90 the sequence would be overlong; after F4, a second byte above 8F would pass
    // U+10FFFF.
    if (c0 == 0xF0 && c1 < 0x90) return 1;
    if (c0 == 0xF4 && c1 > 0x8F) return 1;
    if (!cont(1) || !cont(2) || !cont(3)) return 1;
    *rune = (char32_t(c0 & 0x07) << 18) | (char32_t(c1 & 0x3F) << 12) |
            (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    return 4;
  }
  return 1;
}

std::size_t RuneCount(std::string_view s) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
    } else {
      char32_t r;
      i += DecodeRune(s, i, &r);
    }
    ++count;
  }
  return count;
}

bool ValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t r;
    const std::size_t w = DecodeRune(s, i, &r);
    // A valid non-ASCII rune takes at least two bytes, so width 1 here means an invalid byte. An
    // encoded U+FFFD has width 3 and passes.
    if (w == 1) return false;
    i += w;
  }
  return true;
}

std::size_t CharacterStartAtOrBefore(std::string_view s, std::size_t n) {
  // Must precede the loop, which reads s[n].
  if (n >= s.size()) return s.size();
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

std::size_t WholeCharactersLength(std::string_view s) {
  if (s.empty()) return 0;
  const std::size_t last = CharacterStartAtOrBefore(s, s.size() - 1);
  const auto lead = static_cast<unsigned char>(s[last]);
  // Width the lead byte announces. For "h\xc3" the lead at 1 wants 2 bytes and has 1, so the
  // result is 1. A stray continuation byte or one from F8 up counts as 1 and is kept.
  const std::size_t width = lead >= 0xF8 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return s.size() - last < width ? last : s.size();
}

void AppendRune(std::string* out, char32_t r) {
  // Replaced before the size tests, as a surrogate would otherwise be encoded as an ordinary
  // three-byte rune.
  if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) r = kReplacementChar;
  if (r < 0x80) {
    out->push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (r >> 6)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (r >> 12)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (r >> 18)));
    out->push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

}  // namespace vorn::utils::textconv
