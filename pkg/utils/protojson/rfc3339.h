#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace vorn::utils::protojson {

// Unix seconds as an RFC 3339 text in UTC with whole seconds:
// 1700000000 gives "2023-11-14T22:13:20Z", -1 "1969-12-31T23:59:59Z".
// Years outside 0000..9999 are written with as many digits as they need.
std::string FormatRfc3339(int64_t unix_seconds);

// An RFC 3339 date-time (a fraction of a second and any "Z" or ±hh:mm offset
// allowed) as Unix seconds, the fraction dropped (rounded down). Errors read
// as Go's time.Parse does ("parsing time "x" as "2006-01-02T15:04:05Z07:00":
// cannot parse "x" as "2006"").
absl::StatusOr<int64_t> ParseRfc3339(std::string_view text);

// The same, keeping the fraction: nanos in [0, 1e9), digits past the ninth
// dropped.
struct Rfc3339Instant {
  int64_t seconds = 0;
  int32_t nanos = 0;
};
absl::StatusOr<Rfc3339Instant> ParseRfc3339Instant(std::string_view text);

}  // namespace vorn::utils::protojson
