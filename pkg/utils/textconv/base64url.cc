/*
 * Converts between bytes and unpadded URL-safe base64. Both directions shift their input into an
 * accumulator and take output from its top as soon as enough bits are there, with `bits` counting
 * those not yet written.
 */
#include "pkg/utils/textconv/base64url.h"

#include <array>
#include <cstdint>

namespace vorn::utils::textconv {

absl::StatusOr<std::string> DecodeRawURLBase64(const std::string& text) {
  static const auto kTable = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    return t;
  }();
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    int v = kTable[static_cast<unsigned char>(text[i])];
    if (v < 0) return absl::InvalidArgumentError("illegal base64 data at input byte " + std::to_string(i));
    // Old bits are never cleared: they move up and out of the unsigned accumulator, and the mask
    // on output hides the rest.
    acc = acc << 6 | static_cast<uint32_t>(v);
    bits += 6;
    // A character adds 6 bits to at most 6 left over, so there is at most one byte to take out per
    // round.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>(acc >> bits & 0xFF));
    }
  }
  // A lone trailing character cannot encode a byte.
  if (text.size() % 4 == 1) return absl::InvalidArgumentError("illegal base64 data at input byte " + std::to_string(text.size() - 1));
  return out;
}

std::string EncodeRawURLBase64(const std::string& bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // Rounds 4/3 of the size up: one byte needs 2 characters, two bytes need 3.
  out.reserve((bytes.size() * 4 + 2) / 3);
  uint32_t acc = 0;
  int bits = 0;
  // The bytes are read as unsigned, since a negative char would be sign-extended and overwrite the
  // bits already in `acc`.
  for (unsigned char c : bytes) {
    acc = acc << 8 | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[acc >> bits & 63]);
    }
  }
  // Two or four bits may remain; they are filled with zeros on the right. For "f" (0x66) the rest
  // is 10, which becomes 100000 = 32, so the text is "Zg".
  if (bits > 0) out.push_back(kAlphabet[acc << (6 - bits) & 63]);
  return out;
}

}  // namespace vorn::utils::textconv
