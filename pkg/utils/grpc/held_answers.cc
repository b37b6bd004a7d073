#include "pkg/utils/grpc/held_answers.h"

#include <algorithm>
#include <utility>

namespace vorn::utils::grpc {

void HeldAnswers::UnlinkLocked(Entry& e) {
  (e.prev ? e.prev->next : oldest_) = e.next;
  (e.next ? e.next->prev : newest_) = e.prev;
  e.prev = e.next = nullptr;
  e.linked = false;
}

void HeldAnswers::Set(Entry& e, uint64_t bytes, Time moved) {
  absl::MutexLock lock(&mu_);
  bytes_ = bytes_ - e.bytes + bytes;
  e.bytes = bytes;
  // Moves only ever come later: a moved entry goes last, and the list stays
  // in the order of its moves.
  if (e.linked && (bytes == 0 || moved != e.moved)) UnlinkLocked(e);
  e.moved = moved;
  if (bytes > 0 && !e.linked) {
    e.prev = newest_;
    (newest_ ? newest_->next : oldest_) = &e;
    newest_ = &e;
    e.linked = true;
  }
  if (bound_ > 0 && bytes_ > bound_) {
    over_.store(true, std::memory_order_relaxed);
    EnforceLocked(std::chrono::steady_clock::now());
  } else {
    FitsLocked();
  }
}

void HeldAnswers::Release(Entry& e) {
  absl::MutexLock lock(&mu_);
  bytes_ -= e.bytes;
  e.bytes = 0;
  asked_ -= e.asked;
  e.asked = 0;
  if (e.linked) UnlinkLocked(e);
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
  if (bound_ == 0 || bytes_ <= bound_) FitsLocked();
}

void HeldAnswers::Enforce(Time now) {
  absl::MutexLock lock(&mu_);
  EnforceLocked(now);
}

void HeldAnswers::EnforceLocked(Time now) {
  if (bound_ == 0 || bytes_ <= bound_ + asked_) return;
  uint64_t over = bytes_ - bound_ - asked_;
  for (Entry* e = oldest_; e != nullptr && over > 0; e = e->next) {
    if (now - e->moved < grace_) break;  // the rest moved later still
    const uint64_t ask = std::min(e->bytes - std::min(e->bytes, e->asked), over);
    if (ask == 0) continue;
    e->asked += ask;
    asked_ += ask;
    over -= ask;
    e->give_up();
  }
}

uint64_t HeldAnswers::TakeAsked(Entry& e) {
  absl::MutexLock lock(&mu_);
  asked_ -= e.asked;
  return std::exchange(e.asked, 0);
}

void HeldAnswers::WaitForRoom(Entry& e) {
  absl::MutexLock lock(&mu_);
  if (bound_ == 0 || bytes_ <= bound_) {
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

uint64_t HeldAnswers::Bytes() const {
  absl::MutexLock lock(&mu_);
  return bytes_;
}

}  // namespace vorn::utils::grpc
