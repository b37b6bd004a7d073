#include "pkg/kubeclient/client/backoff.h"

#include <algorithm>
#include <cmath>

namespace vorn::kubeclient::inline client {
namespace {

Clock::Duration NotBelowZero(Clock::Duration d) { return std::max(d, Clock::Duration::zero()); }

}  // namespace

Backoff::Backoff(BackoffPolicy policy, std::shared_ptr<Clock> clock)
    : policy_(policy), clock_(clock ? std::move(clock) : RealClock()) {
  policy_.initial = NotBelowZero(policy_.initial);
  policy_.cap = NotBelowZero(policy_.cap);
  policy_.healthy_run = NotBelowZero(policy_.healthy_run);
  // NaN fails the comparison as well.
  if (!(policy_.factor >= 1)) policy_.factor = 1;
  Reset();
}

void Backoff::Reset() {
  next_ = std::min(policy_.initial, policy_.cap);
  try_began_.reset();
}

void Backoff::TryBegins() { try_began_ = clock_->Now(); }

Clock::Duration Backoff::Next() {
  if (try_began_ && policy_.healthy_run > Clock::Duration::zero() &&
      clock_->Now() - *try_began_ > policy_.healthy_run) {
    Reset();
  }
  try_began_.reset();
  const Clock::Duration pause = next_;
  // In floating point, so that a large factor meets the cap instead of
  // overflowing on its way there (a product that is no number meets it too).
  const long double grown = static_cast<long double>(next_.count()) * policy_.factor;
  next_ = grown < static_cast<long double>(policy_.cap.count())
              ? Clock::Duration(static_cast<Clock::Duration::rep>(std::llround(grown)))
              : policy_.cap;
  return pause;
}

}  // namespace vorn::kubeclient::client
