// The five bytes ahead of every gRPC message on the wire: a flag byte (0: as
// it is, 1: compressed) and the message's length, big-endian. Both sides of
// our transport read and write it here alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorn::utils::grpc {

inline constexpr size_t kMessagePrefixBytes = 5;

struct MessagePrefix {
  uint8_t flag = 0;
  uint32_t length = 0;
};

// The prefix at `bytes`, which holds at least kMessagePrefixBytes.
inline MessagePrefix ReadMessagePrefix(const void* bytes) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  return {p[0], uint32_t{p[1]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 8 | uint32_t{p[4]}};
}

// The prefix of an uncompressed message of `length` bytes.
inline std::array<char, kMessagePrefixBytes> MessagePrefixOf(uint32_t length) {
  return {'\0', static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
          static_cast<char>(length)};
}

}  // namespace vorn::utils::grpc
