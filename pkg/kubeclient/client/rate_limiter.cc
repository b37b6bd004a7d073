/*
 * Hands out tokens from one bucket shared under mu_. A caller who must wait books a slot and
 * sleeps on the clock with the lock released. One who leaves gives the slot back, which can move
 * others earlier; they are woken through wakes_ and read their slot again.
 */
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
  auto now = clock_->Now();
  std::optional<Clock::TimePoint> deadline;
  // Compared by subtraction, because now + *longest could overflow for a very long wait.
  if (longest) deadline = *longest >= Clock::TimePoint::max() - now ? Clock::TimePoint::max() : now + *longest;
  if (stop.stop_requested() || (deadline && now >= *deadline)) return Left(deadline, now);
  std::unique_lock lock(mu_);
  const TokenBucket::WaiterId id = next_id_++;
  const auto booked = bucket_.Book(now, deadline.value_or(Clock::TimePoint::max()), id);
  if (!booked) return absl::DeadlineExceededError("rate: Wait(n=1) would exceed context deadline");
  if (*booked <= now) return absl::OkStatus();
  for (;;) {
    const Clock::TimePoint slot = bucket_.SlotOf(id);
    std::stop_source wake;
    wakes_[id] = &wake;
    lock.unlock();
    bool reached;
    {
      std::stop_callback left(stop, [&wake] { wake.request_stop(); });
      reached = clock_->SleepUntil(slot, wake.get_token());
    }
    lock.lock();
    // wake lives on this stack frame, so its entry goes, under the lock, before the pointer
    // dangles.
    wakes_.erase(id);
    now = clock_->Now();
    // Stop is checked before the slot: a caller whose slot came at the same moment still leaves
    // and returns its token.
    if (stop.stop_requested()) {
      for (TokenBucket::WaiterId moved : bucket_.GiveBack(id, now)) {
        if (auto it = wakes_.find(moved); it != wakes_.end()) it->second->request_stop();
      }
      return Left(deadline, now);
    }
    // A woken caller's new slot may already be due, so it goes without sleeping again.
    if (reached || bucket_.SlotOf(id) <= now) {
      bucket_.Went(id);
      return absl::OkStatus();
    }
    // Woken because it moved up: sleep again until its new slot.
  }
}

}  // namespace vorn::kubeclient::client
