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
  if (e.held) {
    bytes_ -= e.bytes;
    UnlinkLocked(e);
  }
  e.close = std::move(close);
  e.bytes = bytes;
  e.moved = std::chrono::steady_clock::now();
  e.held = true;
  bytes_ += bytes;
  AppendLocked(e);
  // The newest answer stays; one larger than the bound alone is let through.
  while (bound_ > 0 && bytes_ > bound_ && oldest_ != &e) {
    Entry& slowest = *oldest_;
    slowest.close();
    bytes_ -= slowest.bytes;
    slowest.bytes = 0;
    slowest.held = false;
    UnlinkLocked(slowest);
    ++closed_;
  }
}

void WaitingAnswers::Moved(Entry& e, uint64_t bytes) {
  std::lock_guard lock(mu_);
  if (!e.held) return;
  bytes_ -= e.bytes;
  e.bytes = bytes;
  bytes_ += bytes;
  e.moved = std::chrono::steady_clock::now();
  UnlinkLocked(e);
  AppendLocked(e);
}

void WaitingAnswers::Release(Entry& e) {
  std::lock_guard lock(mu_);
  if (!e.held) return;
  bytes_ -= e.bytes;
  e.bytes = 0;
  e.held = false;
  UnlinkLocked(e);
}

uint64_t WaitingAnswers::Bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

std::optional<int64_t> WaitingAnswers::DueClosedCount(std::chrono::steady_clock::duration interval) {
  std::lock_guard lock(mu_);
  if (closed_ == 0) return std::nullopt;
  const auto now = std::chrono::steady_clock::now();
  if (last_line_ && now - *last_line_ < interval) return std::nullopt;
  last_line_ = now;
  return std::exchange(closed_, 0);
}

}  // namespace vorn::utils::httpserver
