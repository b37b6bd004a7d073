/*
 * Keeps a count of failures per key under a mutex and turns it into a wait; the count is copied
 * out first, so Delay runs unlocked.
 */
#include "pkg/controller/rate_limiter.h"

#include <algorithm>

namespace vorn::controller {

std::chrono::nanoseconds PerKeyRateLimiter::When(const std::string& key) {
  int failed;
  {
    std::lock_guard lock(mu_);
    failed = ++failures_[key];
  }
  return Delay(failed);
}

void PerKeyRateLimiter::Forget(const std::string& key) {
  std::lock_guard lock(mu_);
  failures_.erase(key);
}

int PerKeyRateLimiter::NumRequeues(const std::string& key) {
  std::lock_guard lock(mu_);
  auto it = failures_.find(key);
  return it == failures_.end() ? 0 : it->second;
}

std::chrono::nanoseconds ExponentialFailureRateLimiter::Delay(int failed) const {
  // Doubling stops well before the cap overflows.
  std::chrono::nanoseconds delay = base_;
  // With base 1s and max 4s, failures 1 to 4 give 1s, 2s, 4s, 4s.
  for (int i = 1; i < failed && delay < max_; ++i) delay *= 2;
  return std::min(delay, max_);
}

}  // namespace vorn::controller
