/*
 * Decodes padded base64 strictly and wraps binary data as PEM text. The decoder looks each
 * character up in a table for the chosen alphabet, gathers four 6-bit values into a 24-bit number
 * and splits that into three bytes; padding ends the data. Errors name a byte offset in the input,
 * with skipped line breaks counted.
 */
#include "pkg/portune/biz/batchnode/base64.h"

#include <array>
#include <cstdint>

#include "absl/status/status.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"

namespace vorn::portune::biz::batchnode {
namespace {

constexpr char kPad = '=';

// Maps each possible byte to its 6-bit value, or to -1 when it is foreign to the alphabet, so 'A'
// gives 0 and 'b' gives 27.
std::array<int8_t, 256> DecodeMap(Base64Alphabet alphabet) {
  std::array<int8_t, 256> map;
  map.fill(-1);
  const char* chars = alphabet == Base64Alphabet::kStandard
                          ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
                          : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // The cast keeps the index from going negative where char is signed.
  for (int i = 0; i < 64; ++i) map[static_cast<unsigned char>(chars[i])] = static_cast<int8_t>(i);
  return map;
}

absl::Status Corrupt(size_t offset) {
  return absl::InvalidArgumentError(absl::StrCat("illegal base64 data at input byte ", offset));
}

}  // namespace

absl::StatusOr<std::string> DecodeBase64(std::string_view src, Base64Alphabet alphabet) {
  // Function statics are built once, on the first call, and that initialization is thread-safe.
  static const std::array<int8_t, 256> kStandard = DecodeMap(Base64Alphabet::kStandard);
  static const std::array<int8_t, 256> kURLSafe = DecodeMap(Base64Alphabet::kURLSafe);
  const std::array<int8_t, 256>& map = alphabet == Base64Alphabet::kStandard ? kStandard : kURLSafe;

  std::string out;
  out.reserve(src.size() / 4 * 3);
  size_t si = 0;
  auto skip_newlines = [&] {
    while (si < src.size() && (src[si] == '\n' || src[si] == '\r')) ++si;
  };
  while (true) {
    uint32_t quantum = 0;
    size_t got = 0;  // characters of this group read so far
    bool done = false;
    for (; got < 4; ++got) {
      skip_newlines();
      if (si == src.size()) {
        // Input may end only between groups, so empty text decodes to an empty string.
        if (got == 0) return out;
        // Padding is required: an unfinished group is corrupt at its start.
        return Corrupt(si - got);
      }
      unsigned char c = static_cast<unsigned char>(src[si++]);
      if (map[c] >= 0) {
        quantum = quantum << 6 | static_cast<uint32_t>(map[c]);
        continue;
      }
      if (c != kPad) return Corrupt(si - 1);
      // One character carries 6 bits, too few for a byte, so padding needs at least two before it.
      if (got < 2) return Corrupt(si - 1);
      if (got == 2) {
        // "==" closes a group of two characters.
        skip_newlines();
        // "YQ=" lands here: the second pad is absent, and the offset is the input length, 3.
        if (si == src.size()) return Corrupt(src.size());
        if (src[si] != kPad) return Corrupt(si - 1);
        ++si;
      }
      skip_newlines();
      if (si < src.size()) return Corrupt(si);  // data after the padding
      done = true;
      break;
    }
    if (done) {
      // `got` characters carried data: 2 give one byte, 3 give two.
      quantum <<= 6 * (4 - got);
      // For "YQ==", Y is 24 and Q is 16, giving 1552; shifted left by 12 and then right by 16,
      // that is 97, 'a'.
      out.push_back(static_cast<char>(quantum >> 16));
      if (got == 3) out.push_back(static_cast<char>(quantum >> 8 & 0xff));
      return out;
    }
    out.push_back(static_cast<char>(quantum >> 16));
    out.push_back(static_cast<char>(quantum >> 8 & 0xff));
    out.push_back(static_cast<char>(quantum & 0xff));
  }
}

std::string EncodePEM(std::string_view type, std::string_view der) {
  std::string body = absl::Base64Escape(absl::string_view(der.data(), der.size()));
  const std::string name(type);
  std::string out = absl::StrCat("-----BEGIN ", name, "-----\n");
  for (size_t i = 0; i < body.size(); i += 64) {
    // append stops at the end of the body, so the last line may be shorter than 64.
    out.append(body, i, 64);
    out.push_back('\n');
  }
  absl::StrAppend(&out, "-----END ", name, "-----\n");
  return out;
}

}  // namespace vorn::portune::biz::batchnode
