/*
 * Keeps a byte total over held answers and a linked list running from the one that moved longest
 * ago to the latest. Holding an entry or reporting progress puts it at the newest end, and going
 * over the bound closes entries from the oldest end. A closed entry leaves the list at once, but
 * its bytes count until they shrink or it is released. The public methods take the one mutex,
 * which the Locked helpers expect to be held.
 */
#include "pkg/utils/httpserver/waiting_answers.h"

#include <utility>

namespace vorn::utils::httpserver {

void WaitingAnswers::UnlinkLocked(Entry& e) {
  (e.prev ? e.prev->next : oldest_) = e.next;
  (e.next ? e.next->prev : newest_) = e.prev;
  e.prev = e.next = nullptr;
}

void WaitingAnswers::AppendLocked(Entry& e) {
  e.prev = newest_;
  e.next = nullptr;
  (newest_ ? newest_->next : oldest_) = &e;
  newest_ = &e;
}

void WaitingAnswers::Hold(Entry& e, std::function<void()> close, uint64_t bytes) {
  std::lock_guard lock(mu_);
  HoldLocked(e, std::move(close), bytes);
}

void WaitingAnswers::HoldWithin(Entry& e, std::function<void()> close, uint64_t bytes,
                                std::chrono::steady_clock::duration limit) {
  std::unique_lock lock(mu_);
  HoldLocked(e, std::move(close), bytes);
  const auto until = std::chrono::steady_clock::now() + limit;
  // Waiting gives up the lock, so other writers can report progress or release. It also ends when
  // this entry holds all the bytes left or has itself been closed.
  released_.wait_until(lock, until, [&] { return bound_ == 0 || bytes_ <= bound_ || bytes_ == e.bytes || e.closing; });
}

void WaitingAnswers::HoldLocked(Entry& e, std::function<void()> close, uint64_t bytes) {
  // Holding again replaces the old size: 40 bytes held anew as 60 count as 60, not 100.
  if (e.held) {
    bytes_ -= e.bytes;
    if (!e.closing) UnlinkLocked(e);
  }
  e.close = std::move(close);
  e.bytes = bytes;
  e.moved = std::chrono::steady_clock::now();
  e.held = true;
  bytes_ += bytes;
  if (!e.closing) AppendLocked(e);
  // The newest answer stays; one larger than the bound alone is let through.
  // Answers already closed count until their writers let them go, so a slow
  // unwinding closes more rather than letting the bytes pass the bound.
  while (bound_ > 0 && bytes_ > bound_ && oldest_ != nullptr && oldest_ != &e) {
    // With a bound of 100 and entries of 50, 40 and a new 30, the total stays 120 after the first
    // close, so the second is closed too.
    Entry& slowest = *oldest_;
    slowest.close();
    slowest.closing = true;
    UnlinkLocked(slowest);
    ++closed_;
    released_.notify_all();
  }
}

void WaitingAnswers::Moved(Entry& e, uint64_t bytes) {
  std::lock_guard lock(mu_);
  if (!e.held) return;
  const bool less = bytes < e.bytes;
  bytes_ -= e.bytes;
  e.bytes = bytes;
  bytes_ += bytes;
  e.moved = std::chrono::steady_clock::now();
  if (less) released_.notify_all();
  // A closing entry is already off the list; linking it again would let it be closed twice.
  if (e.closing) return;
  UnlinkLocked(e);
  AppendLocked(e);
}

void WaitingAnswers::Release(Entry& e) {
  std::lock_guard lock(mu_);
  if (!e.held) return;
  bytes_ -= e.bytes;
  e.bytes = 0;
  e.held = false;
  if (!e.closing) UnlinkLocked(e);
  e.closing = false;
  released_.notify_all();
}

uint64_t WaitingAnswers::Bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

std::optional<int64_t> WaitingAnswers::DueClosedCount(std::chrono::steady_clock::duration interval) {
  std::lock_guard lock(mu_);
  if (closed_ == 0) return std::nullopt;
  const auto now = std::chrono::steady_clock::now();
  // Closes keep adding up until the interval has passed; the first report does not wait.
  if (last_line_ && now - *last_line_ < interval) return std::nullopt;
  last_line_ = now;
  return std::exchange(closed_, 0);
}

}  // namespace vorn::utils::httpserver
