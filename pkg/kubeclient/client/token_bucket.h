// The bookkeeping of a token bucket whose callers may book a token ahead:
// refills at qps tokens per second, holds at most burst and starts full. A
// caller that finds no token books the slot after the last one booked and
// goes at it. When one leaves before its slot, each caller behind it moves
// up a slot and the last slot's token is back, so nobody waits for a caller
// who is gone. Not locked: the owner keeps one lock around every call, and
// passes its clock's time.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "pkg/kubeclient/client/clock.h"

namespace vorn::kubeclient::inline client {

class TokenBucket {
 public:
  using TimePoint = Clock::TimePoint;
  // Names a caller that waits for its slot; chosen by the owner, unique
  // among those waiting.
  using WaiterId = uint64_t;

  TokenBucket(double qps, int burst, TimePoint now);

  // Takes a token if one is there now.
  bool TakeNow(TimePoint now);
  // The time at which the caller may go: `now` when a token is there, else
  // the slot `id` books. None, with nothing booked, when that time would be
  // later than `latest`.
  std::optional<TimePoint> Book(TimePoint now, TimePoint latest, WaiterId id);
  // The slot `id` holds now: never later than the one it booked.
  TimePoint SlotOf(WaiterId id) const;
  // `id` reached its slot and went.
  void Went(WaiterId id);
  // `id` left before its slot. Gives the callers that moved up, in order.
  std::vector<WaiterId> GiveBack(WaiterId id, TimePoint now);

 private:
  struct Booked {
    TimePoint slot;
    WaiterId id;
  };

  void Refill(TimePoint now);
  std::vector<Booked>::iterator Find(WaiterId id);
  std::vector<Booked>::const_iterator Find(WaiterId id) const;

  const double qps_;
  const int burst_;
  // Below zero while slots are booked ahead: each booking takes one.
  double tokens_;
  TimePoint refilled_;
  // Callers waiting for their slots, earliest first; the slots are one
  // refill apart, and the last is the last one booked.
  std::vector<Booked> waiting_;
};

}  // namespace vorn::kubeclient::client
