#include "pkg/kubeclient/client/rate_limiter.h"

namespace vorn::kubeclient::inline client {
namespace {

// Why a caller stopped waiting, in the words of the peers' clients.
absl::Status Left(std::optional<Clock::TimePoint> deadline, Clock::TimePoint now) {
  if (deadline && now >= *deadline) return absl::DeadlineExceededError("context deadline exceeded");
  return absl::CancelledError("context canceled");
}

}  // namespace

TokenBucketRateLimiter::TokenBucketRateLimiter(double qps, int burst, std::shared_ptr<Clock> clock)
    : qps_(qps), burst_(burst), clock_(std::move(clock)), bucket_(qps, burst, clock_->Now()) {}

bool TokenBucketRateLimiter::TryAccept() {
  const auto now = clock_->Now();
  std::lock_guard lock(mu_);
  return bucket_.TakeNow(now);
}

absl::Status TokenBucketRateLimiter::Wait(std::stop_token stop, std::optional<Clock::Duration> longest) {
  const auto now = clock_->Now();
  std::optional<Clock::TimePoint> deadline;
  if (longest) deadline = *longest >= Clock::TimePoint::max() - now ? Clock::TimePoint::max() : now + *longest;
  if (stop.stop_requested() || (deadline && now >= *deadline)) return Left(deadline, now);
  std::optional<Clock::TimePoint> slot;
  {
    std::lock_guard lock(mu_);
    slot = bucket_.Book(now, deadline.value_or(Clock::TimePoint::max()));
  }
  if (!slot) return absl::DeadlineExceededError("rate: Wait(n=1) would exceed context deadline");
  if (*slot <= now) return absl::OkStatus();
  const bool reached = clock_->SleepUntil(*slot, stop);
  const auto woke = clock_->Now();
  std::lock_guard lock(mu_);
  if (reached) {
    bucket_.Went(*slot, woke);
    return absl::OkStatus();
  }
  bucket_.GiveBack(*slot, woke);
  return Left(deadline, woke);
}

}  // namespace vorn::kubeclient::client
