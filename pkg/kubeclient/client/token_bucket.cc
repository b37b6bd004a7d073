#include "pkg/kubeclient/client/token_bucket.h"

#include <algorithm>

namespace vorn::kubeclient::inline client {

TokenBucket::TokenBucket(double qps, int burst, TimePoint now)
    : qps_(qps), burst_(burst), tokens_(burst), refilled_(now) {}

void TokenBucket::Refill(TimePoint now) {
  if (now > refilled_) {
    const double elapsed = std::chrono::duration<double>(now - refilled_).count();
    tokens_ = std::min<double>(burst_, tokens_ + elapsed * qps_);
    refilled_ = now;
  }
  handed_back_.erase(handed_back_.begin(), handed_back_.lower_bound(now));
}

bool TokenBucket::TakeNow(TimePoint now) {
  Refill(now);
  if (tokens_ < 1) return false;
  tokens_ -= 1;
  return true;
}

std::optional<TokenBucket::TimePoint> TokenBucket::Book(TimePoint now, TimePoint latest) {
  Refill(now);
  if (tokens_ >= 1 || qps_ <= 0) {
    tokens_ -= 1;
    return now;
  }
  // A slot handed back is as early as any: the ones booked after it keep
  // theirs, so the bucket's pace holds.
  if (!handed_back_.empty()) {
    const TimePoint slot = *handed_back_.begin();
    if (slot > latest) return std::nullopt;
    handed_back_.erase(handed_back_.begin());
    if (slot > now) waiting_.insert(slot);
    return slot;
  }
  // The missing part of a token arrives at the refill rate.
  const auto wait = std::chrono::duration<double>((1 - tokens_) / qps_);
  const TimePoint slot = now + std::chrono::duration_cast<Clock::Duration>(wait);
  if (slot > latest) return std::nullopt;
  tokens_ -= 1;
  waiting_.insert(slot);
  return slot;
}

void TokenBucket::Went(TimePoint slot, TimePoint now) {
  if (auto it = waiting_.find(slot); it != waiting_.end()) waiting_.erase(it);
  Refill(now);
}

void TokenBucket::GiveBack(TimePoint slot, TimePoint now) {
  if (auto it = waiting_.find(slot); it != waiting_.end()) waiting_.erase(it);
  Refill(now);
  // A slot already due was spent.
  if (slot <= now) return;
  if (!waiting_.empty() && *waiting_.rbegin() >= slot) {
    handed_back_.insert(slot);
    return;
  }
  // Nobody booked after it: the token goes back, and so do the handed-back
  // slots that are now the last ones.
  tokens_ = std::min<double>(burst_, tokens_ + 1);
  while (!handed_back_.empty() && (waiting_.empty() || *handed_back_.rbegin() > *waiting_.rbegin())) {
    handed_back_.erase(std::prev(handed_back_.end()));
    tokens_ = std::min<double>(burst_, tokens_ + 1);
  }
}

}  // namespace vorn::kubeclient::client
