// The bookkeeping of a token bucket whose callers may book a token ahead:
// refills at qps tokens per second, holds at most burst and starts full. A
// caller that finds no token books the next free slot and goes at it; one
// that leaves before its slot hands the slot back. Not locked: the owner
// keeps one lock around every call, and passes its clock's time.
#pragma once

#include <optional>
#include <set>

#include "pkg/kubeclient/client/clock.h"

namespace vorn::kubeclient::inline client {

class TokenBucket {
 public:
  using TimePoint = Clock::TimePoint;

  TokenBucket(double qps, int burst, TimePoint now);

  // Takes a token if one is there now.
  bool TakeNow(TimePoint now);
  // The time at which the caller may go, `now` when a token is there; none,
  // with nothing booked, when that time would be later than `latest`.
  std::optional<TimePoint> Book(TimePoint now, TimePoint latest);
  // The caller that booked `slot` (later than it booked) went at it.
  void Went(TimePoint slot, TimePoint now);
  // The caller that booked `slot` left before it: the next caller who has to
  // wait takes the slot, or, when nobody booked later, the token is back.
  void GiveBack(TimePoint slot, TimePoint now);

 private:
  // Refills the bucket up to now and forgets slots handed back that passed
  // with nobody taking them.
  void Refill(TimePoint now);

  const double qps_;
  const int burst_;
  // Below zero while slots are booked ahead: each booking takes one.
  double tokens_;
  TimePoint refilled_;
  // Slots of callers that still wait for them.
  std::multiset<TimePoint> waiting_;
  // Slots handed back that nobody took yet, all earlier than the last one
  // waited for (a later one goes back into the bucket at once).
  std::multiset<TimePoint> handed_back_;
};

}  // namespace vorn::kubeclient::client
