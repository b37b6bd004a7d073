// How long a key of a work queue waits before its next try, from the tries of
// it that failed in a row. Safe to call from several threads.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vorn::controller {

class RateLimiter {
 public:
  virtual ~RateLimiter() = default;
  // The wait before the key's next try; counts one more failure of it.
  virtual std::chrono::nanoseconds When(const std::string& key) = 0;
  // The key succeeded: its count starts again.
  virtual void Forget(const std::string& key) = 0;
  // The failures counted since the last Forget.
  virtual int NumRequeues(const std::string& key) = 0;
};

// A limiter whose wait depends on the key's count of failures alone.
class PerKeyRateLimiter : public RateLimiter {
 public:
  std::chrono::nanoseconds When(const std::string& key) final;
  void Forget(const std::string& key) final;
  int NumRequeues(const std::string& key) final;

 protected:
  // The wait after the key's failed-th failure in a row, from 1.
  virtual std::chrono::nanoseconds Delay(int failed) const = 0;

 private:
  std::mutex mu_;
  std::map<std::string, int> failures_;
};

// base * 2^(failures - 1), capped at max.
class ExponentialFailureRateLimiter final : public PerKeyRateLimiter {
 public:
  ExponentialFailureRateLimiter(std::chrono::nanoseconds base, std::chrono::nanoseconds max) : base_(base), max_(max) {}

 protected:
  std::chrono::nanoseconds Delay(int failed) const override;

 private:
  const std::chrono::nanoseconds base_, max_;
};

// `fast` after each of the first max_fast_attempts failures of a key, `slow`
// after every later one.
class FastSlowRateLimiter final : public PerKeyRateLimiter {
 public:
  FastSlowRateLimiter(std::chrono::nanoseconds fast, std::chrono::nanoseconds slow, int max_fast_attempts)
      : fast_(fast), slow_(slow), max_fast_attempts_(max_fast_attempts) {}

 protected:
  std::chrono::nanoseconds Delay(int failed) const override { return failed <= max_fast_attempts_ ? fast_ : slow_; }

 private:
  const std::chrono::nanoseconds fast_, slow_;
  const int max_fast_attempts_;
};

}  // namespace vorn::controller
