/*
 * Turns bytes into padded standard base64 and reads base64 back, each in one pass with no state
 * kept between calls; the encoder appends to its output, while the decoder replaces it.
 */
#include "pkg/utils/protojson/json_text.h"

#include <cstdint>

namespace vorn::utils::protojson {

void AppendBase64(std::string* out, std::string_view data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  for (; i + 3 <= data.size(); i += 3) {
    // Three bytes make 24 bits, cut from the top into four 6-bit indexes: "Man" becomes "TWFu".
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    const char q[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
    out->append(q, 4);
  }
  const std::size_t rest = data.size() - i;
  // A short tail is filled with zero bits and padded: "M" becomes "TQ==" and "Ma" becomes "TWE=".
  if (rest == 1) {
    const uint32_t v = uint32_t{p[i]} << 16;
    const char q[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
    out->append(q, 4);
  } else if (rest == 2) {
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8);
    const char q[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
    out->append(q, 4);
  }
}

bool DecodeBase64(std::string_view text, bool strict, std::string* out) {
  auto value = [strict](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (!strict && c == '-') return 62;
    if (!strict && c == '_') return 63;
    return -1;
  };
  std::size_t len = text.size();
  if (strict && len % 4 != 0) return false;
  std::size_t pad = 0;
  while (len > 0 && text[len - 1] == '=' && pad < 2) {
    --len;
    ++pad;
  }
  // Padding may be left out but not given in part: "TQ" and "TQ==" pass here, "TQ=" does not.
  if (pad > 0 && text.size() % 4 != 0) return false;
  // A last group of one character holds 6 bits, too few for a byte.
  if (len % 4 == 1) return false;
  out->clear();
  out->reserve(len * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < len; ++i) {
    const int v = value(text[i]);
    if (v < 0) return false;
    // Used bits are not cleared; they shift out at the top, and the masks below pick only the bits
    // still wanted.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out->push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Leftover bits must be zero, as Go's strict decoder wants.
  return (acc & ((1u << bits) - 1)) == 0;
}

}  // namespace vorn::utils::protojson
