// The edge unit's join token: its expiry, and the date text the online
// command shows for it.
#pragma once

#include <cstdint>
#include <string>

#include "absl/status/statusor.h"

namespace vorn::portune::biz::batchnode {

// The "exp" member (Unix seconds, truncated toward zero) of the token's
// third "."-separated part, URL-safe padded base64 of a JSON object. Plain
// errors: callers wrap their text.
absl::StatusOr<int64_t> GetExpiredTime(const std::string& token);

// "2006-01-02 15:04:05 -0700 MST" in the process's local time zone.
std::string TimestampTodate(int64_t unix_seconds);

}  // namespace vorn::portune::biz::batchnode
