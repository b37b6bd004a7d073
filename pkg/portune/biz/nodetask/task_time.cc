/*
 * Converts between Unix seconds and RFC 3339 texts, writing in the local zone and reading by the
 * text's own offset.
 */
#include "pkg/portune/biz/nodetask/task_time.h"

#include <chrono>

#include "absl/time/time.h"
#include "pkg/kubeclient/machinery/time.h"

namespace vorn::portune::biz::nodetask {

std::string FormatTaskTime(int64_t unix_seconds) {
  const absl::Time t = absl::FromUnixSeconds(unix_seconds);
  const absl::TimeZone zone = absl::LocalTimeZone();
  // The offset is the one in force at `t`, so daylight saving counts; %Ez would write "+00:00"
  // here.
  if (zone.At(t).offset == 0) return absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", t, zone);
  return absl::FormatTime("%Y-%m-%dT%H:%M:%S%Ez", t, zone);
}

absl::StatusOr<int64_t> ParseTaskTime(std::string_view text) {
  auto parsed = kubeclient::ParseRfc3339(text);
  if (!parsed.ok()) return parsed.status();
  // Floor also rounds down before the epoch: -0.5 s gives -1, not 0.
  return std::chrono::floor<std::chrono::seconds>(parsed->time_since_epoch()).count();
}

}  // namespace vorn::portune::biz::nodetask
