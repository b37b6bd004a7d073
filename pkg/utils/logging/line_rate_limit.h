// Lets through one line a period and counts those it holds back, so that a
// cause repeating per request cannot fill a log: the count goes out with the
// next line let through. Safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace vorn::utils::logging {

class LineRateLimit {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit LineRateLimit(Clock clock = [] { return std::chrono::steady_clock::now(); },
                         std::chrono::steady_clock::duration period = std::chrono::seconds(1));

  // For a line that would be written now: the lines left out since the last
  // one let through when this one goes too, none when it is left out (and
  // counted).
  std::optional<int64_t> Admit();

 private:
  const Clock clock_;
  const std::chrono::steady_clock::duration period_;
  std::mutex mu_;
  std::optional<std::chrono::steady_clock::time_point> last_admitted_;  // guarded by mu_
  int64_t left_out_ = 0;                                                // guarded by mu_
};

}  // namespace vorn::utils::logging
