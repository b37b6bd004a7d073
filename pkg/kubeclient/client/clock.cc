/*
 * Implements the machine's steady clock and a hand-driven one behind the same interface. In the
 * fake, sleepers, Advance and the waiting calls share one mutex and condition variable, and each
 * change to the time or to the set of sleepers happens under that lock.
 */
#include "pkg/kubeclient/client/clock.h"

namespace vorn::kubeclient::inline client {
namespace {

class SteadyClock final : public Clock {
 public:
  TimePoint Now() override { return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now()); }
  bool SleepUntil(TimePoint deadline, std::stop_token stop) override {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // Nothing notifies cv, so the wait ends at the deadline or on stop; a stop seen at the
    // deadline still gives false.
    return !cv.wait_until(lock, stop, deadline, [] { return false; }) && !stop.stop_requested();
  }
};

}  // namespace

std::shared_ptr<Clock> RealClock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
  return clock;
}

FakeClock::TimePoint FakeClock::Now() {
  std::lock_guard lock(mu_);
  return now_;
}

bool FakeClock::SleepUntil(TimePoint deadline, std::stop_token stop) {
  std::unique_lock lock(mu_);
  ++sleepers_;
  const auto held = deadlines_.insert(deadline);
  cv_.notify_all();
  bool reached = cv_.wait(lock, stop, [&] { return now_ >= deadline; });
  // Erasing by iterator removes one entry; erasing by value would drop other sleepers with an
  // equal deadline.
  deadlines_.erase(held);
  --sleepers_;
  return reached;
}

void FakeClock::Advance(Duration d) {
  std::lock_guard lock(mu_);
  now_ += d;
  cv_.notify_all();
}

int FakeClock::Sleepers() {
  std::lock_guard lock(mu_);
  return sleepers_;
}

bool FakeClock::WaitForSleepers(int n, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return sleepers_ >= n; });
}

std::optional<FakeClock::Duration> FakeClock::WaitForPause(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  // upper_bound skips sleepers already due but not yet awake. At time 3s with deadlines 3s and 5s,
  // the pause is 2s.
  if (!cv_.wait_for(lock, limit, [&] { return deadlines_.upper_bound(now_) != deadlines_.end(); })) {
    return std::nullopt;
  }
  return *deadlines_.upper_bound(now_) - now_;
}

}  // namespace vorn::kubeclient::client
