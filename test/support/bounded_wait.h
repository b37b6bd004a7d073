// Waits of a test, each bounded: a fault shows as a failure that names what
// was waited for, not as a hang.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <stop_token>
#include <string_view>

namespace vorn::testsupport {

// How long a test waits for a state: room for a busy two-core machine.
inline constexpr std::chrono::seconds kWaitBound{60};
// How long once the running test has failed: a test whose waits all go
// unmet still ends soon.
inline constexpr std::chrono::seconds kWaitBoundOnceFailed{5};

// The bound of the running test's next wait.
std::chrono::milliseconds WaitBound();

// Looks at `done` until it holds, for at most `bound`; whether it held.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = WaitBound());

// Runs `step` (a join, a shutdown) and waits up to `bound` for it to end.
// One that does not end the test cannot let go of what it holds: the test
// binary ends at once, with a line naming `what`.
void EndWithin(std::string_view what, const std::function<void()>& step,
               std::chrono::milliseconds bound = kWaitBound);

// A call on a thread of its own, handed a stop token that is stopped when
// this goes: its thread ends however the test leaves.
template <typename T>
class StoppableCall {
 public:
  explicit StoppableCall(std::function<T(std::stop_token)> call)
      : done_(std::async(std::launch::async, std::move(call), stop_.get_token())) {}
  ~StoppableCall() {
    stop_.request_stop();
    EndWithin("a call stopped as its test left", [this] {
      if (done_.valid()) done_.wait();
    });
  }
  StoppableCall(const StoppableCall&) = delete;
  StoppableCall& operator=(const StoppableCall&) = delete;

  void Stop() { stop_.request_stop(); }
  bool Ended() const { return result_ || done_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  // What the call gave, once it ended; none when it did not within `bound`.
  std::optional<T> Result(std::chrono::milliseconds bound = WaitBound()) {
    if (!result_ && done_.wait_for(bound) == std::future_status::ready) result_ = done_.get();
    return result_;
  }

 private:
  std::stop_source stop_;
  std::future<T> done_;
  std::optional<T> result_;
};

}  // namespace vorn::testsupport
