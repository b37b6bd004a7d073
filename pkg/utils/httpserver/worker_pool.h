// Threads for blocking request handlers: idle threads are reused, new ones are
// made while fewer than the limit are busy, further work waits in a bounded
// queue.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vorn::utils::httpserver {

class WorkerPool {
 public:
  WorkerPool(int max_threads, int max_queued);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False, with the task dropped, when every thread is busy and `max_queued`
  // tasks already wait for one.
  bool Submit(std::function<void()> task);
  // Waits until no task is queued or running (each task's captures released).
  void WaitIdle();

 private:
  void Loop();

  const int max_threads_;
  const int max_queued_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  int idle_ = 0;
  int busy_ = 0;
  std::condition_variable idle_cv_;
  bool stopping_ = false;
};

}  // namespace vorn::utils::httpserver
