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
#include <utility>
#include <vector>

#include "absl/synchronization/mutex.h"

namespace vorn::utils::grpc {

class HeldAnswers {
 public:
  using Time = std::chrono::steady_clock::time_point;

  // One connection's held answers. Owned by its connection, which sets the
  // callbacks before its first Set, calls Set and Release for it one at a
  // time, and releases it before it goes.
  struct Entry {
    // Called under the registry's lock, so they must not wait: they hand
    // the work to the connection's own thread.
    // Give up answers: TakeAsked says how many bytes.
    std::function<void()> give_up;
    // The sum fits again, after the connection waited for it.
    std::function<void()> room;

   private:
    friend class HeldAnswers;
    // Read by Enforce under the lock while the connection sets them.
    std::atomic<uint64_t> bytes{0};
    std::atomic<Time::rep> moved{0};
    bool listed = false;  // written by the connection under the lock
    uint64_t asked = 0;   // under the lock
    bool waits = false;
    Entry* prev = nullptr;
    Entry* next = nullptr;
    Entry* next_waiting = nullptr;
  };

  // `bound` 0: none. `clock` tells when a Set past the bound looks.
  HeldAnswers(uint64_t bound, std::chrono::milliseconds grace,
              std::function<Time()> clock = [] { return std::chrono::steady_clock::now(); })
      : bound_(bound), grace_(grace), clock_(std::move(clock)) {}

  // The connection now holds `bytes`; its reader last took some at `moved`
  // (or it began to hold then). Past the bound, asks stale connections to
  // give answers up. Takes no lock while the sum is within the bound.
  void Set(Entry& e, uint64_t bytes, Time moved);
  // Its reader took some, though what it holds is as the sum last heard.
  void SetMoved(Entry& e, Time moved) {
    e.moved.store(moved.time_since_epoch().count(), std::memory_order_relaxed);
  }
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
  void EnforceLocked(Time now) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void FitsLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  const uint64_t bound_;
  const std::chrono::milliseconds grace_;
  const std::function<Time()> clock_;
  // Once no Set or Release is under way, over_ is set exactly while bytes_
  // is past the bound, and no connection waits for room while it fits. A
  // Set that lowers the sum takes no lock while over_ is clear; one that
  // raises it past the bound sets over_ under the lock and then reads bytes_
  // again, each side sequentially consistent, so that one of the two sees
  // the other.
  std::atomic<uint64_t> bytes_{0};
  std::atomic<bool> over_{false};
  mutable absl::Mutex mu_;
  uint64_t asked_ ABSL_GUARDED_BY(mu_) = 0;  // asked of the connections, not yet given up
  // Every connection that ever held any, until released.
  Entry* first_ ABSL_GUARDED_BY(mu_) = nullptr;
  Entry* waiting_ ABSL_GUARDED_BY(mu_) = nullptr;
};

}  // namespace vorn::utils::grpc
