// Client-side request rate limiting: a token bucket that refills at qps tokens
// per second, holds at most burst tokens and starts full.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <unordered_map>

#include "absl/status/status.h"
#include "pkg/kubeclient/client/clock.h"
#include "pkg/kubeclient/client/token_bucket.h"

namespace vorn::kubeclient::inline client {

class RateLimiter {
 public:
  virtual ~RateLimiter() = default;
  // Takes a token if one is there now.
  virtual bool TryAccept() = 0;
  // Waits for a token, for at most `longest` when set. Ends Cancelled
  // "context canceled" when stop is requested first, DeadlineExceeded
  // "context deadline exceeded" when `longest` has passed, and at once
  // DeadlineExceeded "rate: Wait(n=1) would exceed context deadline",
  // taking no token, when the token would come only after it. A caller who
  // leaves gives its place back.
  virtual absl::Status Wait(std::stop_token stop, std::optional<Clock::Duration> longest) = 0;
  virtual double QPS() const = 0;
};

class TokenBucketRateLimiter final : public RateLimiter {
 public:
  TokenBucketRateLimiter(double qps, int burst, std::shared_ptr<Clock> clock = RealClock());
  bool TryAccept() override;
  absl::Status Wait(std::stop_token stop, std::optional<Clock::Duration> longest) override;
  double QPS() const override { return qps_; }
  int Burst() const { return burst_; }

 private:
  const double qps_;
  const int burst_;
  std::shared_ptr<Clock> clock_;
  std::mutex mu_;
  TokenBucket bucket_;
  TokenBucket::WaiterId next_id_ = 0;
  // Wakes each caller asleep until its slot, when it moved up.
  std::unordered_map<TokenBucket::WaiterId, std::stop_source*> wakes_;
};

}  // namespace vorn::kubeclient::client
