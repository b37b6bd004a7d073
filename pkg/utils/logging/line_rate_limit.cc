/*
 * Admits a line once a full period has passed since the last admitted one.
 */
#include "pkg/utils/logging/line_rate_limit.h"

#include <utility>

namespace vorn::utils::logging {

LineRateLimit::LineRateLimit(Clock clock, std::chrono::steady_clock::duration period)
    : clock_(std::move(clock)), period_(period) {}

std::optional<int64_t> LineRateLimit::Admit() {
  const auto now = clock_();
  std::lock_guard lock(mu_);
  if (last_admitted_ && now - *last_admitted_ < period_) {
    ++left_out_;
    return std::nullopt;
  }
  last_admitted_ = now;
  // The first line ever yields 0, which is distinct from nullopt, the refusal.
  return std::exchange(left_out_, 0);
}

}  // namespace vorn::utils::logging
