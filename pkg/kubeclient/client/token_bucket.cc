#include "pkg/kubeclient/client/token_bucket.h"

#include <algorithm>

namespace vorn::kubeclient::inline client {

TokenBucket::TokenBucket(double qps, int burst, TimePoint now)
    : qps_(qps), burst_(burst), tokens_(burst), refilled_(now) {}

void TokenBucket::Refill(TimePoint now) {
  if (now <= refilled_) return;
  const double elapsed = std::chrono::duration<double>(now - refilled_).count();
  tokens_ = std::min<double>(burst_, tokens_ + elapsed * qps_);
  refilled_ = now;
}

std::vector<TokenBucket::Booked>::iterator TokenBucket::Find(WaiterId id) {
  return std::find_if(waiting_.begin(), waiting_.end(), [id](const Booked& b) { return b.id == id; });
}

std::vector<TokenBucket::Booked>::const_iterator TokenBucket::Find(WaiterId id) const {
  return std::find_if(waiting_.begin(), waiting_.end(), [id](const Booked& b) { return b.id == id; });
}

bool TokenBucket::TakeNow(TimePoint now) {
  Refill(now);
  if (tokens_ < 1) return false;
  tokens_ -= 1;
  return true;
}

std::optional<TokenBucket::TimePoint> TokenBucket::Book(TimePoint now, TimePoint latest, WaiterId id) {
  Refill(now);
  if (tokens_ >= 1 || qps_ <= 0) {
    tokens_ -= 1;
    return now;
  }
  // The missing part of a token arrives at the refill rate.
  const auto wait = std::chrono::duration<double>((1 - tokens_) / qps_);
  const TimePoint slot = now + std::chrono::duration_cast<Clock::Duration>(wait);
  if (slot > latest) return std::nullopt;
  tokens_ -= 1;
  waiting_.push_back({slot, id});
  return slot;
}

TokenBucket::TimePoint TokenBucket::SlotOf(WaiterId id) const {
  auto it = Find(id);
  return it == waiting_.end() ? TimePoint::min() : it->slot;
}

void TokenBucket::Went(WaiterId id) {
  if (auto it = Find(id); it != waiting_.end()) waiting_.erase(it);
}

std::vector<TokenBucket::WaiterId> TokenBucket::GiveBack(WaiterId id, TimePoint now) {
  Refill(now);
  auto it = Find(id);
  if (it == waiting_.end()) return {};
  // A slot already due was spent: nobody may go in it late.
  if (it->slot <= now) {
    waiting_.erase(it);
    return {};
  }
  // Each caller behind takes the slot before its own; the last slot, which
  // nobody holds now, is the token back.
  std::vector<WaiterId> moved;
  for (auto next = std::next(it); next != waiting_.end(); ++it, ++next) {
    it->id = next->id;
    moved.push_back(it->id);
  }
  waiting_.pop_back();
  tokens_ = std::min<double>(burst_, tokens_ + 1);
  return moved;
}

}  // namespace vorn::kubeclient::client
