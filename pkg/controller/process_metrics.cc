/*
 * Reads CPU time, memory, start time and descriptor counts of the running process from /proc and
 * the system's limits, and returns them as ready-made Prometheus families. Nothing is cached: each
 * Collect reads the sources again. A value whose source cannot be read is mostly left out instead
 * of failing the whole collection, so the number of families returned can vary.
 */
#include "pkg/controller/process_metrics.h"

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "absl/strings/numbers.h"

namespace vorn::controller {
namespace {

// The fields of /proc/self/stat after the command name, from field 3 on.
std::optional<std::vector<std::string>> StatFields() {
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name may hold spaces and parentheses; it ends at the last ')'.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 1));
  std::vector<std::string> fields{std::istream_iterator<std::string>(rest), std::istream_iterator<std::string>()};
  // Fields 3 to 24 are needed, which makes 22 entries; with fewer, the lookup of field 24 in
  // Collect would run past the end.
  if (fields.size() < 22) return std::nullopt;
  return fields;
}

// Seconds since the epoch at which the machine booted.
std::optional<double> BootTime() {
  std::ifstream in("/proc/stat");
  std::string key;
  double value = 0;
  while (in >> key) {
    if (key == "btime" && in >> value) return value;
    // Skips the rest of the line, so the next word read is again the first one of a line and not a
    // number in the middle.
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return std::nullopt;
}

prometheus::MetricFamily One(const std::string& name, const std::string& help, prometheus::MetricType type,
                             double value) {
  prometheus::ClientMetric m;
  // The value has to go into the member that matches the type, because a ClientMetric has a
  // separate one for each kind.
  if (type == prometheus::MetricType::Counter) {
    m.counter.value = value;
  } else {
    m.gauge.value = value;
  }
  return prometheus::MetricFamily{name, help, type, {m}};
}

// An unlimited resource reads as the largest limit, as other exporters write it.
double Limit(int resource) {
  rlimit limit{};
  // A limit that cannot be read is reported as -1, which no real limit yields.
  if (getrlimit(resource, &limit) != 0) return -1;
  return static_cast<double>(limit.rlim_cur);
}

}  // namespace

std::vector<prometheus::MetricFamily> ProcessMetrics::Collect() const {
  using prometheus::MetricType;
  std::vector<prometheus::MetricFamily> out;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
  // Field n of stat is fields[n - 3].
  if (auto f = StatFields()) {
    auto field = [&](int n) {
      double v = 0;
      // A field that does not parse as a number counts as 0.
      return absl::SimpleAtod((*f)[n - 3], &v) ? v : 0;
    };
    // Times are in clock ticks, vsize in bytes and rss in pages. At 100 ticks a second, a utime of
    // 250 and an stime of 50 give 3 seconds of CPU time.
    const double utime = field(14), stime = field(15), start = field(22), vsize = field(23), rss = field(24);
    out.push_back(One("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
                      MetricType::Counter, (utime + stime) / ticks));
    out.push_back(One("process_resident_memory_bytes", "Resident memory size in bytes.", MetricType::Gauge, rss * page));
    if (auto boot = BootTime()) {
      // The start field counts ticks since boot, so it is turned into seconds and added to the
      // boot time to get an epoch time.
      out.push_back(One("process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
                        MetricType::Gauge, *boot + start / ticks));
    }
    out.push_back(One("process_virtual_memory_bytes", "Virtual memory size in bytes.", MetricType::Gauge, vsize));
  }
  out.push_back(One("process_virtual_memory_max_bytes", "Maximum amount of virtual memory available in bytes.",
                    MetricType::Gauge, Limit(RLIMIT_AS)));
  std::error_code ec;
  double open = 0;
  // The error_code forms keep the iteration from throwing. If it fails at the start or midway, ec
  // is set and the partial count is not reported.
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++open;
  if (!ec) {
    // The directory's own descriptor, open while it is read, is not counted.
    out.push_back(One("process_open_fds", "Number of open file descriptors.", MetricType::Gauge, open - 1));
  }
  out.push_back(One("process_max_fds", "Maximum number of open file descriptors.", MetricType::Gauge,
                    Limit(RLIMIT_NOFILE)));
  return out;
}

}  // namespace vorn::controller
