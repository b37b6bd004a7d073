#include "pkg/kubeclient/client/rate_limiter.h"

#include <algorithm>

namespace vorn::kubeclient::inline client {

TokenBucketRateLimiter::TokenBucketRateLimiter(double qps, int burst, std::shared_ptr<Clock> clock)
    : qps_(qps), burst_(burst), clock_(std::move(clock)), tokens_(burst), last_(clock_->Now()) {}

Clock::TimePoint TokenBucketRateLimiter::Reserve(Clock::TimePoint now, bool only_if_available, bool* ok) {
  std::lock_guard lock(mu_);
  if (now > last_) {
    double elapsed = std::chrono::duration<double>(now - last_).count();
    tokens_ = std::min<double>(burst_, tokens_ + elapsed * qps_);
    last_ = now;
  }
  if (only_if_available && tokens_ < 1) {
    *ok = false;
    return now;
  }
  *ok = true;
  tokens_ -= 1;
  if (tokens_ >= 0 || qps_ <= 0) return now;
  // The missing part of a token arrives at the refill rate.
  auto wait = std::chrono::duration<double>(-tokens_ / qps_);
  return now + std::chrono::duration_cast<Clock::Duration>(wait);
}

bool TokenBucketRateLimiter::TryAccept() {
  bool ok;
  Reserve(clock_->Now(), true, &ok);
  return ok;
}

absl::Status TokenBucketRateLimiter::Wait(std::stop_token stop) {
  bool ok;
  auto at = Reserve(clock_->Now(), false, &ok);
  if (at <= clock_->Now()) return absl::OkStatus();
  if (!clock_->SleepUntil(at, stop)) return absl::CancelledError("rate limiter wait cancelled");
  return absl::OkStatus();
}

}  // namespace vorn::kubeclient::client
