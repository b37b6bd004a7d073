#include "pkg/utils/grpc/held_answers.h"

#include <algorithm>
#include <utility>

namespace vorn::utils::grpc {

void HeldAnswers::Set(Entry& e, uint64_t bytes, Time moved) {
  e.moved.store(moved.time_since_epoch().count(), std::memory_order_relaxed);
  const uint64_t before = e.bytes.exchange(bytes, std::memory_order_relaxed);
  // Sequentially consistent with the store of over_ below and the re-read
  // after it: a connection that leaves here without the lock has either
  // seen the flag, or left a sum the one that set it reads again.
  const uint64_t sum = bytes_.fetch_add(bytes - before) + (bytes - before);
  const bool over = bound_ > 0 && sum > bound_;
  if (e.listed && !over && !over_.load()) return;
  absl::MutexLock lock(&mu_);
  if (!e.listed) {
    e.listed = true;
    e.next = first_;
    if (first_ != nullptr) first_->prev = &e;
    first_ = &e;
  }
  if (bound_ > 0 && bytes_.load(std::memory_order_relaxed) > bound_) {
    over_.store(true);
    // Lowered since, by one that read the flag before it was set.
    if (bytes_.load() > bound_) {
      EnforceLocked(clock_());
      return;
    }
  }
  FitsLocked();
}

void HeldAnswers::Release(Entry& e) {
  bytes_.fetch_sub(e.bytes.exchange(0, std::memory_order_relaxed), std::memory_order_relaxed);
  absl::MutexLock lock(&mu_);
  asked_ -= e.asked;
  e.asked = 0;
  if (e.listed) {
    (e.prev ? e.prev->next : first_) = e.next;
    if (e.next != nullptr) e.next->prev = e.prev;
    e.prev = e.next = nullptr;
    e.listed = false;
  }
  if (e.waits) {
    for (Entry** p = &waiting_; *p != nullptr; p = &(*p)->next_waiting) {
      if (*p == &e) {
        *p = e.next_waiting;
        break;
      }
    }
    e.waits = false;
    e.next_waiting = nullptr;
  }
  if (bound_ == 0 || bytes_.load(std::memory_order_relaxed) <= bound_) FitsLocked();
}

void HeldAnswers::Enforce(Time now) {
  absl::MutexLock lock(&mu_);
  EnforceLocked(now);
}

void HeldAnswers::EnforceLocked(Time now) {
  const uint64_t sum = bytes_.load(std::memory_order_relaxed);
  if (bound_ == 0 || sum <= bound_ + asked_) return;
  uint64_t over = sum - bound_ - asked_;
  // The stale ones, least recently moved first: found when the sum is past
  // the bound only, so a connection's moves cost no lock meanwhile.
  struct Stale {
    Time::rep moved;
    Entry* entry;
  };
  std::vector<Stale> stale;
  const Time::rep due = (now - grace_).time_since_epoch().count();
  for (Entry* e = first_; e != nullptr; e = e->next) {
    const Time::rep moved = e->moved.load(std::memory_order_relaxed);
    if (moved <= due && e->bytes.load(std::memory_order_relaxed) > e->asked) stale.push_back({moved, e});
  }
  std::sort(stale.begin(), stale.end(), [](const Stale& a, const Stale& b) { return a.moved < b.moved; });
  for (const Stale& s : stale) {
    if (over == 0) break;
    Entry& e = *s.entry;
    const uint64_t ask = std::min(e.bytes.load(std::memory_order_relaxed) - e.asked, over);
    e.asked += ask;
    asked_ += ask;
    over -= ask;
    e.give_up();
  }
}

uint64_t HeldAnswers::TakeAsked(Entry& e) {
  absl::MutexLock lock(&mu_);
  asked_ -= e.asked;
  return std::exchange(e.asked, 0);
}

void HeldAnswers::WaitForRoom(Entry& e) {
  absl::MutexLock lock(&mu_);
  if (bound_ == 0 || bytes_.load(std::memory_order_relaxed) <= bound_) {
    FitsLocked();
    e.room();
    return;
  }
  if (e.waits) return;
  e.waits = true;
  e.next_waiting = waiting_;
  waiting_ = &e;
}

void HeldAnswers::FitsLocked() {
  over_.store(false, std::memory_order_relaxed);
  while (waiting_ != nullptr) {
    Entry& e = *waiting_;
    waiting_ = e.next_waiting;
    e.next_waiting = nullptr;
    e.waits = false;
    e.room();
  }
}

uint64_t HeldAnswers::Bytes() const { return bytes_.load(std::memory_order_relaxed); }

}  // namespace vorn::utils::grpc
