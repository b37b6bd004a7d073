// Threads for request handlers that may block. The pool keeps `threads`
// threads (about one per core) for work that computes; a task that has waited
// rather than computed for `grow_after` (a watch, a slow upstream call) stops
// counting against them, so a task that waits in the queue meanwhile gets a
// thread of its own, up to `max_threads`. Threads beyond `threads` leave after
// `retire_after` idle, and the others after `keep_idle_for` when it is
// set; once none is left, so does the thread that grows the pool. The most
// recently idle thread takes the next task, so a light load keeps to few warm
// threads. A thread left without work for a moment runs the idle-thread hook
// before it sleeps.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <ctime>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace vorn::utils::httpserver {

struct WorkerPoolOptions {
  int threads = 1;
  int max_threads = 1;
  // Tasks that may wait beyond one per thread the pool may still start; the
  // next one is refused.
  int max_queued = 0;
  std::chrono::milliseconds grow_after{20};
  std::chrono::milliseconds retire_after{std::chrono::seconds(10)};
  // How long one of the first `threads` waits for work before it leaves
  // too; zero keeps them for the pool's life.
  std::chrono::milliseconds keep_idle_for{0};
};

class WorkerPool {
 public:
  explicit WorkerPool(WorkerPoolOptions options);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False, with the task dropped, when the pool can start no more threads and
  // `max_queued` tasks already wait.
  bool Submit(std::function<void()> task);
  // Waits until no task is queued or running (each task's captures released).
  void WaitIdle();
  // Threads alive now.
  int Threads() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Worker {
    std::thread thread;
    std::condition_variable wake;
    std::function<void()> task;  // handed over while the worker is idle
    Clock::time_point busy_since{};  // zero while idle
    bool done = false;  // the thread has left its loop
    clockid_t cpu_clock{};
    // What the grower saw last: the task (by its start), when, and the
    // thread's CPU time then; and whether that task mostly waited since.
    Clock::time_point seen_task{};
    Clock::time_point seen_at{};
    std::chrono::nanoseconds seen_cpu{};
    bool waiting = false;
  };

  void StartWorker(std::function<void()> first);
  void Loop(Worker* self);
  bool TakeTask(Worker* self, std::unique_lock<std::mutex>& lock);
  void Grow();
  // Threads whose task has mostly waited over the last `grow_after`.
  int Waiting(Clock::time_point now);
  void JoinDone();

  const WorkerPoolOptions options_;
  mutable std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  std::list<Worker> workers_;
  std::vector<Worker*> idle_;  // a stack: the last one in is woken first
  int live_ = 0;  // threads that have not left their loop
  int busy_ = 0;
  std::condition_variable idle_cv_;
  std::condition_variable grow_cv_;
  std::thread grower_;  // started when a task has to wait; leaves with the last worker
  bool grower_running_ = false;
  bool grower_waits_for_work_ = false;  // rather than for its next look
  bool stopping_ = false;
};

}  // namespace vorn::utils::httpserver
