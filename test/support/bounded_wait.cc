/*
 * Bounds waits in two ways: by polling a condition, or by running a step on a second thread and
 * waiting for its signal. A missed poll is returned to the caller, while a step that overruns ends
 * the whole process.
 */
#include "test/support/bounded_wait.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace vorn::testsupport {

std::chrono::milliseconds WaitBound() {
  return ::testing::Test::HasFailure() ? kWaitBoundOnceFailed : kWaitBound;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    // The condition is checked before the deadline, so even a zero bound looks once.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void EndWithin(std::string_view what, const std::function<void()>& step, std::chrono::milliseconds bound) {
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  std::thread runner([&] {
    step();
    std::lock_guard lock(mu);
    ended = true;
    cv.notify_all();
  });
  std::unique_lock lock(mu);
  if (!cv.wait_for(lock, bound, [&] { return ended; })) {
    std::fprintf(stderr, "FAILED: %.*s did not end within %lld s; the test binary ends here\n",
                 static_cast<int>(what.size()), what.data(),
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(bound).count()));
    std::fflush(stderr);
    // Skips destructors and exit handlers: the runner is still joinable, and unwinding past it
    // would call terminate.
    std::_Exit(1);
  }
  lock.unlock();
  runner.join();
}

}  // namespace vorn::testsupport
