// Time for the client's intervals (rate limiting, back-off, resync), so tests
// can drive it instead of sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <vector>

namespace vorn::kubeclient::inline client {

class Clock {
 public:
  using Duration = std::chrono::nanoseconds;
  using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;

  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  // Returns once the time has passed, or early (false) when stop is requested.
  virtual bool SleepUntil(TimePoint deadline, std::stop_token stop) = 0;
  bool SleepFor(Duration d, std::stop_token stop) { return SleepUntil(Now() + d, std::move(stop)); }
};

// The steady clock of the machine; shared by everyone who passes none.
std::shared_ptr<Clock> RealClock();

// A clock that moves only when told to. Sleepers wake when Advance passes
// their deadline or when they are stopped.
class FakeClock final : public Clock {
 public:
  TimePoint Now() override;
  bool SleepUntil(TimePoint deadline, std::stop_token stop) override;

  void Advance(Duration d);
  // Number of threads sleeping right now.
  int Sleepers();
  // Waits (in real time, up to the limit) until at least n threads sleep.
  bool WaitForSleepers(int n, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Waits (in real time, up to the limit) until a thread sleeps toward a time
  // after now, and gives how far ahead the nearest such time lies: the pause
  // a loop took, read without the time passing.
  std::optional<Duration> WaitForPause(std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  TimePoint now_{};
  int sleepers_ = 0;
  std::multiset<TimePoint> deadlines_;  // of the sleepers
};

}  // namespace vorn::kubeclient::client
