// The pauses between the tries of something that keeps failing: they grow
// from a first one by a factor up to a cap, and start again after a try that
// ran well for long enough before it failed.
#pragma once

#include <memory>
#include <optional>

#include "pkg/kubeclient/client/clock.h"

namespace vorn::kubeclient::inline client {

struct BackoffPolicy {
  Clock::Duration initial{0};
  // Below 1 reads as 1: the pauses never shrink.
  double factor = 2;
  // No pause is longer, the first included.
  Clock::Duration cap{0};
  // A try that ran longer than this before it failed was a healthy run: the
  // pause after it is the first one again. Zero: no run counts as healthy.
  Clock::Duration healthy_run{0};
};

class Backoff {
 public:
  // The real clock when `clock` is null.
  explicit Backoff(BackoffPolicy policy, std::shared_ptr<Clock> clock = nullptr);

  // A try begins now: how long it runs tells whether it was healthy.
  void TryBegins();
  // The pause after the try that has just failed; the one after it grows.
  Clock::Duration Next();
  // The next pause is the first one again.
  void Reset();

  const BackoffPolicy& Policy() const { return policy_; }

 private:
  BackoffPolicy policy_;
  std::shared_ptr<Clock> clock_;
  Clock::Duration next_;
  std::optional<Clock::TimePoint> try_began_;
};

}  // namespace vorn::kubeclient::client
