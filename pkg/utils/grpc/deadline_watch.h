// Stops the calls whose deadline passes while they run. One thread keeps
// the running calls by deadline and sleeps until the first is due. A call
// added with a deadline later than the thread's next look wakes nobody, so a
// server whose calls are short and their deadlines long pays a lock and a
// map entry for each, and the thread wakes about once a second at most; it
// leaves when no call has come for a while.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <stop_token>
#include <thread>
#include <utility>

#include "absl/synchronization/mutex.h"

namespace vorn::utils::grpc {

class DeadlineWatch {
 public:
  using Clock = std::chrono::system_clock;
  using Key = std::pair<Clock::time_point, uint64_t>;

  DeadlineWatch() = default;
  // Stops the thread; the calls still kept are not stopped.
  ~DeadlineWatch();
  DeadlineWatch(const DeadlineWatch&) = delete;
  DeadlineWatch& operator=(const DeadlineWatch&) = delete;

  // `stop` is asked to stop once `deadline` passes, unless removed before.
  Key Add(Clock::time_point deadline, std::stop_source stop);
  // Whether or not it is still kept.
  void Remove(const Key& key);

 private:
  void Run();

  absl::Mutex mu_;
  std::map<Key, std::stop_source> calls_ ABSL_GUARDED_BY(mu_);
  uint64_t next_id_ ABSL_GUARDED_BY(mu_) = 0;
  // When the thread looks next; max() while it waits for a call.
  Clock::time_point next_look_ ABSL_GUARDED_BY(mu_) = Clock::time_point::max();
  bool wake_ ABSL_GUARDED_BY(mu_) = false;
  bool stopping_ ABSL_GUARDED_BY(mu_) = false;
  bool running_ ABSL_GUARDED_BY(mu_) = false;
  std::thread thread_ ABSL_GUARDED_BY(mu_);  // started with a call; leaves when idle a while
};

}  // namespace vorn::utils::grpc
