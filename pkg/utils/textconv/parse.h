#pragma once

#include <cstdint>
#include <string_view>

#include "absl/status/statusor.h"

namespace vorn::utils::textconv {

// Integer parsing as Go's strconv does it, with its error texts (InvalidArgument):
//   strconv.ParseInt: parsing "abc": invalid syntax
//   strconv.ParseInt: parsing "2147483648": value out of range
//
// base 0 takes the base from the prefix: 0x or 0X hexadecimal, 0o, 0O or a bare
// leading 0 octal, 0b or 0B binary, else decimal; only then may single
// underscores stand between digits or after the prefix ("1_000", "0x_1F").
// base 2..36 takes digits of that base and no prefix or underscore.
// bit_size 1..64 bounds the result to a signed integer of that width.
absl::StatusOr<int64_t> ParseInt(std::string_view s, int base, int bit_size);
absl::StatusOr<uint64_t> ParseUint(std::string_view s, int base, int bit_size);

// Path integers: base-0 parsing into a signed 32-bit integer ("0x1F" = 31,
// "010" = 8, "1_000" = 1000).
inline absl::StatusOr<int32_t> ParsePathInt32(std::string_view s) {
  auto v = ParseInt(s, 0, 32);
  if (!v.ok()) return v.status();
  return static_cast<int32_t>(*v);
}

// Query integers: decimal only, optional sign, no prefix or underscore.
inline absl::StatusOr<int32_t> ParseQueryInt32(std::string_view s) {
  auto v = ParseInt(s, 10, 32);
  if (!v.ok()) return v.status();
  return static_cast<int32_t>(*v);
}
inline absl::StatusOr<int64_t> ParseQueryInt64(std::string_view s) { return ParseInt(s, 10, 64); }

// Go's strconv.ParseBool: 1 t T TRUE true True, 0 f F FALSE false False;
// else "strconv.ParseBool: parsing "yes": invalid syntax".
absl::StatusOr<bool> ParseBool(std::string_view s);

}  // namespace vorn::utils::textconv
