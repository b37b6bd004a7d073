// Client-side request rate limiting: a token bucket that refills at qps tokens
// per second, holds at most burst tokens and starts full.
#pragma once

#include <memory>
#include <mutex>
#include <stop_token>

#include "absl/status/status.h"
#include "pkg/kubeclient/client/clock.h"

namespace vorn::kubeclient::inline client {

class RateLimiter {
 public:
  virtual ~RateLimiter() = default;
  // Takes a token if one is there now.
  virtual bool TryAccept() = 0;
  // Waits for a token; Cancelled when stop is requested first.
  virtual absl::Status Wait(std::stop_token stop) = 0;
  virtual double QPS() const = 0;
};

class TokenBucketRateLimiter final : public RateLimiter {
 public:
  TokenBucketRateLimiter(double qps, int burst, std::shared_ptr<Clock> clock = RealClock());
  bool TryAccept() override;
  absl::Status Wait(std::stop_token stop) override;
  double QPS() const override { return qps_; }
  int Burst() const { return burst_; }

 private:
  // Takes one token now, giving the time at which it is really there.
  Clock::TimePoint Reserve(Clock::TimePoint now, bool only_if_available, bool* ok);

  const double qps_;
  const int burst_;
  std::shared_ptr<Clock> clock_;
  std::mutex mu_;
  double tokens_;
  Clock::TimePoint last_;
};

}  // namespace vorn::kubeclient::client
