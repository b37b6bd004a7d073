// The controller's work queue: a de-duplicating queue of keys with delayed
// and rate-limited re-adds. A key is handed to one worker at a time; a key
// added again while it is being worked on is handed out once more after Done.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "pkg/controller/queue_metrics.h"
#include "pkg/controller/rate_limiter.h"
#include "pkg/kubeclient/client/clock.h"

namespace vorn::controller {

using Clock = kubeclient::Clock;

struct WorkQueueOptions {
  std::shared_ptr<Clock> clock;  // the real clock when unset
  // The schedule of AddRateLimited. When unset, a per-key exponential
  // back-off: base * 2^failures, capped.
  std::shared_ptr<RateLimiter> rate_limiter;
  std::chrono::nanoseconds base_delay = std::chrono::milliseconds(5);
  std::chrono::nanoseconds max_delay = std::chrono::seconds(1000);
  std::shared_ptr<QueueMetrics> metrics;  // none when unset
};

class WorkQueue {
 public:
  explicit WorkQueue(WorkQueueOptions options = {});
  ~WorkQueue();
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // Queued keys are not queued twice. Ignored after ShutDown.
  void Add(const std::string& key);
  // Adds the key once the delay has passed; a key already waiting keeps the
  // earlier of its two times. A delay of zero or less adds at once.
  void AddAfter(const std::string& key, std::chrono::nanoseconds delay);
  // AddAfter with the wait the rate limiter gives the key, which counts a
  // failure of it. A key still waiting out its wait keeps its time and its
  // count: being handed out early by an event is not a retry.
  void AddRateLimited(const std::string& key);
  // The rate limiter's count for the key starts again.
  void Forget(const std::string& key);
  // The key's failures since its last Forget.
  int NumRequeues(const std::string& key);

  // Blocks until a key is ready (handed out and marked busy) or the queue
  // shuts down (none).
  std::optional<std::string> Get();
  // Ends the work on the key; re-adds it when it was added meanwhile.
  void Done(const std::string& key);

  // Keys ready to be handed out.
  int Len();
  // Keys waiting for their delay.
  int Waiting();
  bool IsWaiting(const std::string& key);
  // Get returns none from now on; delayed keys are dropped.
  void ShutDown();
  bool ShuttingDown();

 private:
  void AddLocked(const std::string& key);
  void WaitLoop(std::stop_token stop);

  const WorkQueueOptions options_;
  std::shared_ptr<Clock> clock_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  std::set<std::string> dirty_;
  std::set<std::string> processing_;
  bool shutting_down_ = false;

  // Delayed keys by ready time, and each key's ready time.
  std::multimap<Clock::TimePoint, std::string> waiting_;
  std::map<std::string, Clock::TimePoint> ready_at_;
  std::condition_variable_any waiting_cv_;
  std::stop_source sleep_stop_;  // wakes the waiter when an earlier key arrives

  const std::shared_ptr<RateLimiter> rate_limiter_;
  std::jthread waiter_;
};

}  // namespace vorn::controller
