/*
 * Decodes base64 leniently towards its caller and strictly towards the data: whatever breaks a
 * rule comes back as the original text, line breaks included. JSON output goes through
 * MarshalJSON.
 */
#include "pkg/utils/strings/strings.h"

#include <array>

#include "pkg/utils/strings/json_text.h"

namespace vorn::utils::strings {
namespace {

constexpr std::array<int8_t, 256> DecodeTable() {
  std::array<int8_t, 256> t{};
  // Zero is the value of 'A', so characters outside the alphabet need -1 to be told apart.
  for (auto& v : t) v = -1;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return t;
}

}  // namespace

std::string AttemptDecodeBase64(const std::string& text) {
  if (text.empty()) return text;
  static constexpr auto kTable = DecodeTable();
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') clean.push_back(c);
  }
  // The length is checked without line breaks. It also keeps the reads of clean[i + j] below
  // within bounds.
  if (clean.size() % 4 != 0) return text;
  std::string out;
  out.reserve(clean.size() / 4 * 3);
  for (size_t i = 0; i < clean.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      char c = clean[i + j];
      if (c == '=') {
        // Padding only at the very end, in the last one or two places.
        if (i + 4 != clean.size() || j < 2) return text;
        v[j] = 0;
        ++pad;
        continue;
      }
      // Once a '=' was seen, only '=' may follow in the group, so "aG=k" is refused.
      if (pad > 0) return text;
      v[j] = kTable[static_cast<unsigned char>(c)];
      if (v[j] < 0) return text;
    }
    // Four 6-bit values form 24 bits, or three bytes. "aGk=" gives 26, 6, 36 and 0, which is the
    // bytes 0x68, 0x69, 0x00, and the padding drops the last, leaving "hi".
    uint32_t n = static_cast<uint32_t>(v[0]) << 18 | static_cast<uint32_t>(v[1]) << 12 | static_cast<uint32_t>(v[2]) << 6 |
                 static_cast<uint32_t>(v[3]);
    // Bits dropped by padding must be zero, as strict decoders require.
    if ((pad == 2 && (n & 0xFFFF) != 0) || (pad == 1 && (n & 0xFF) != 0)) return text;
    out.push_back(static_cast<char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<char>(n >> 8 & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

std::string StructToString(const nlohmann::json& value) { return MarshalJSON(value); }

// Empty text is blank too, as the search finds nothing in it.
bool IsBlank(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

}  // namespace vorn::utils::strings
