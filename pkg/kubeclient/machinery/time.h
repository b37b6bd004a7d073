// Kubernetes object times: RFC 3339 text in JSON, whole seconds in UTC when
// written, read with the text's own offset and fraction.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "pkg/kubeclient/machinery/json.h"

namespace vorn::kubeclient::inline machinery {

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

// An unset time is written as JSON null, as the Kubernetes API does.
struct Time {
  std::optional<TimePoint> value;

  bool IsZero() const { return !value.has_value(); }
  static Time Now();
  static Time FromSeconds(int64_t unix_seconds);
  int64_t UnixSeconds() const;  // 0 when unset
  friend bool operator==(const Time&, const Time&) = default;
};

// "2006-01-02T15:04:05Z" (whole seconds, UTC).
std::string FormatRfc3339(TimePoint t);
// Accepts any RFC 3339 time: fraction optional, "Z" or a numeric offset.
absl::StatusOr<TimePoint> ParseRfc3339(std::string_view text);

void to_json(Json& j, const Time& t);
void from_json(const Json& j, Time& t);

}  // namespace vorn::kubeclient::machinery
