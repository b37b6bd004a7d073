#include "pkg/utils/grpc/deadline_watch.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include <gtest/gtest.h>

namespace vorn::utils::grpc {
namespace {

using namespace std::chrono_literals;
using Clock = DeadlineWatch::Clock;

// A call's stop, and a way to wait for it.
struct Watched {
  std::stop_source stop;
  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;
  std::stop_callback<std::function<void()>> on_stop{stop.get_token(), [this] {
                                                       std::lock_guard lock(mu);
                                                       stopped = true;
                                                       cv.notify_all();
                                                     }};
  bool WaitStopped() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 30s, [this] { return stopped; });
  }
};

// Due calls stop in deadline order, a removed one never; the thread that
// left for want of calls comes back with the next one.
TEST(DeadlineWatch, StopsWhatIsDueAndNothingRemoved) {
  DeadlineWatch watch;
  Watched removed, due, later;
  const auto now = Clock::now();
  const auto key = watch.Add(now + 20ms, removed.stop);
  watch.Add(now + 80ms, due.stop);
  watch.Add(now + 1h, later.stop);
  watch.Remove(key);
  ASSERT_TRUE(due.WaitStopped());
  EXPECT_FALSE(removed.stop.stop_requested());
  EXPECT_FALSE(later.stop.stop_requested());

  // A deadline already passed, and one sooner than the thread's next look.
  Watched passed, soon;
  watch.Add(Clock::now() - 1s, passed.stop);
  watch.Add(Clock::now() + 10ms, soon.stop);
  EXPECT_TRUE(passed.WaitStopped());
  EXPECT_TRUE(soon.WaitStopped());
  EXPECT_FALSE(later.stop.stop_requested());
}

}  // namespace
}  // namespace vorn::utils::grpc
