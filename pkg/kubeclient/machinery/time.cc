/*
 * Converts between nanosecond time points and RFC 3339 text, and carries that text in and out of
 * JSON. Writing floors to whole seconds in UTC; reading goes through ParseRfc3339, whose error
 * status from_json turns into an exception. An unset Time is null in both directions.
 */
#include "pkg/kubeclient/machinery/time.h"

#include "absl/time/time.h"

namespace vorn::kubeclient::inline machinery {

Time Time::Now() {
  return Time{std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now())};
}

Time Time::FromSeconds(int64_t unix_seconds) {
  return Time{TimePoint(std::chrono::seconds(unix_seconds))};
}

int64_t Time::UnixSeconds() const {
  if (!value) return 0;
  // floor rounds towards the past before 1970 too: -0.5 s gives -1, where a plain cast would give
  // 0.
  return std::chrono::floor<std::chrono::seconds>(value->time_since_epoch()).count();
}

std::string FormatRfc3339(TimePoint t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  return absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", absl::FromUnixSeconds(secs), absl::UTCTimeZone());
}

absl::StatusOr<TimePoint> ParseRfc3339(std::string_view text) {
  absl::Time t;
  std::string err;
  if (!absl::ParseTime(absl::RFC3339_full, std::string(text), &t, &err)) {
    return absl::InvalidArgumentError("parsing time \"" + std::string(text) + "\" as RFC 3339: " + err);
  }
  return TimePoint(std::chrono::nanoseconds(absl::ToUnixNanos(t)));
}

void to_json(Json& j, const Time& t) {
  if (t.value) {
    j = FormatRfc3339(*t.value);
  } else {
    j = nullptr;
  }
}

void from_json(const Json& j, Time& t) {
  if (j.is_null()) {
    t.value.reset();
    return;
  }
  std::string text;
  ReadJsonValue(j, text);
  auto parsed = ParseRfc3339(text);
  // A converter returns void, so bad text can only be reported by throwing.
  if (!parsed.ok()) throw std::invalid_argument(std::string(parsed.status().message()));
  t.value = *parsed;
}

}  // namespace vorn::kubeclient::machinery
