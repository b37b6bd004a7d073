#include "pkg/utils/grpc/deadline_watch.h"

#include <vector>

#include "absl/time/time.h"

namespace vorn::utils::grpc {
namespace {

// The longest the thread sleeps while calls run: a call added meanwhile with
// a deadline beyond its next look needs no wake-up.
constexpr auto kLookEvery = std::chrono::seconds(1);
// Without a call this long, the thread leaves; the next call starts another.
constexpr auto kIdleFor = std::chrono::seconds(2);

}  // namespace

DeadlineWatch::~DeadlineWatch() {
  std::thread thread;
  {
    absl::MutexLock lock(&mu_);
    stopping_ = true;
    wake_ = true;
    thread = std::move(thread_);
  }
  if (thread.joinable()) thread.join();
}

DeadlineWatch::Key DeadlineWatch::Add(Clock::time_point deadline, std::stop_source stop) {
  absl::MutexLock lock(&mu_);
  const Key key{deadline, next_id_++};
  calls_.emplace(key, std::move(stop));
  if (!running_) {
    // The one that left has let go of the lock for good.
    if (thread_.joinable()) thread_.join();
    running_ = true;
    thread_ = std::thread([this] { Run(); });
  }
  if (deadline < next_look_) wake_ = true;
  return key;
}

void DeadlineWatch::Remove(const Key& key) {
  absl::MutexLock lock(&mu_);
  calls_.erase(key);
}

void DeadlineWatch::Run() {
  std::vector<std::stop_source> due;
  absl::MutexLock lock(&mu_);
  while (!stopping_) {
    const auto now = Clock::now();
    while (!calls_.empty() && calls_.begin()->first.first <= now) {
      due.push_back(std::move(calls_.begin()->second));
      calls_.erase(calls_.begin());
    }
    if (!due.empty()) {
      // A stop runs the call's own callbacks, which may take locks of theirs.
      mu_.Unlock();
      for (auto& stop : due) stop.request_stop();
      due.clear();
      mu_.Lock();
      continue;
    }
    next_look_ = calls_.empty() ? Clock::time_point::max() : std::min(calls_.begin()->first.first, now + kLookEvery);
    wake_ = false;
    if (next_look_ == Clock::time_point::max()) {
      if (!mu_.AwaitWithTimeout(absl::Condition(&wake_), absl::FromChrono(kIdleFor)) && calls_.empty()) {
        running_ = false;
        return;
      }
    } else {
      mu_.AwaitWithDeadline(absl::Condition(&wake_), absl::FromChrono(next_look_));
    }
  }
}

}  // namespace vorn::utils::grpc
