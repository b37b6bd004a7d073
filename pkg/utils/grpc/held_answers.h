// The answer bytes every connection of one gRPC server holds for its
// callers, waiting for window or being written, and the bound on their sum.
// Past it the connections that hold any take no more requests, and those
// whose readers have taken nothing for a grace are asked to give answers
// up, the least recently moved first, until the rest fits: a reader that
// reads, however slowly, keeps its answers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "absl/synchronization/mutex.h"

namespace vorn::utils::grpc {

class HeldAnswers {
 public:
  using Time = std::chrono::steady_clock::time_point;

  // One connection's held answers. Owned by its connection, which sets the
  // callbacks before its first Set and releases the entry before it goes.
  struct Entry {
    // Called under the registry's lock, so they must not wait: they hand
    // the work to the connection's own thread.
    // Give up answers: TakeAsked says how many bytes.
    std::function<void()> give_up;
    // The sum fits again, after the connection waited for it.
    std::function<void()> room;

   private:
    friend class HeldAnswers;
    uint64_t bytes = 0;
    uint64_t asked = 0;
    Time moved;
    bool linked = false;
    bool waits = false;
    Entry* prev = nullptr;  // less recently moved
    Entry* next = nullptr;
    Entry* next_waiting = nullptr;
  };

  // `bound` 0: none.
  HeldAnswers(uint64_t bound, std::chrono::milliseconds grace) : bound_(bound), grace_(grace) {}

  // The connection now holds `bytes`; its reader last took some at `moved`
  // (or it began to hold then). Past the bound, asks stale connections to
  // give answers up.
  void Set(Entry& e, uint64_t bytes, Time moved);
  void Release(Entry& e);
  // Asks the connections stale at `now`, least recently moved first, to
  // give up what takes the sum past the bound (beyond what they were asked
  // already).
  void Enforce(Time now);
  // What the connection was asked to give up since it last looked.
  uint64_t TakeAsked(Entry& e);
  // Calls e.room once the sum fits; at once (from this call) when it does.
  void WaitForRoom(Entry& e);

  bool Over() const { return over_.load(std::memory_order_relaxed); }
  uint64_t Bytes() const;
  uint64_t bound() const { return bound_; }
  std::chrono::milliseconds grace() const { return grace_; }

 private:
  void UnlinkLocked(Entry& e) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void EnforceLocked(Time now) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void FitsLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  const uint64_t bound_;
  const std::chrono::milliseconds grace_;
  mutable absl::Mutex mu_;
  uint64_t bytes_ ABSL_GUARDED_BY(mu_) = 0;
  uint64_t asked_ ABSL_GUARDED_BY(mu_) = 0;  // asked of the connections, not yet given up
  // The connections holding any, least recently moved first.
  Entry* oldest_ ABSL_GUARDED_BY(mu_) = nullptr;
  Entry* newest_ ABSL_GUARDED_BY(mu_) = nullptr;
  Entry* waiting_ ABSL_GUARDED_BY(mu_) = nullptr;
  std::atomic<bool> over_{false};
};

}  // namespace vorn::utils::grpc
