#include "pkg/utils/httpserver/worker_pool.h"

#include <algorithm>
#include <exception>

#include <pthread.h>

#include "glog/logging.h"
#include "pkg/utils/httpserver/idle_thread_hook.h"

namespace vorn::utils::httpserver {
namespace {

WorkerPoolOptions Sane(WorkerPoolOptions o) {
  o.threads = std::max(o.threads, 1);
  o.max_threads = std::max(o.max_threads, o.threads);
  o.max_queued = std::max(o.max_queued, 0);
  o.grow_after = std::max(o.grow_after, std::chrono::milliseconds(1));
  return o;
}

}  // namespace

WorkerPool::WorkerPool(WorkerPoolOptions options) : options_(Sane(options)) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (Worker* w : idle_) w->wake.notify_one();
  }
  grow_cv_.notify_all();
  if (grower_.joinable()) grower_.join();
  for (auto& w : workers_) w.thread.join();
}

bool WorkerPool::Submit(std::function<void()> task) {
  std::lock_guard lock(mu_);
  if (!idle_.empty()) {
    Worker* w = idle_.back();
    idle_.pop_back();
    w->task = std::move(task);
    w->busy_since = Clock::now();
    ++busy_;
    // Under the lock: an extra thread may retire, and its wake with it, as
    // soon as the lock is free.
    w->wake.notify_one();
    return true;
  }
  if (live_ < options_.threads) {
    StartWorker(std::move(task));
    return true;
  }
  const size_t may_start = options_.max_threads - live_;
  if (queue_.size() >= may_start + options_.max_queued) return false;
  queue_.push_back(std::move(task));
  if (may_start > 0) {
    if (!grower_running_) {
      // The one that left idle has let go of the lock for good.
      if (grower_.joinable()) grower_.join();
      grower_running_ = true;
      grower_ = std::thread([this] { Grow(); });
    } else if (grower_waits_for_work_) {
      // A grower between its looks finds this task at the next one: waking
      // it for each task would cost a switch a task under steady load.
      grow_cv_.notify_one();
    }
  }
  return true;
}

void WorkerPool::WaitIdle() {
  std::unique_lock lock(mu_);
  idle_cv_.wait(lock, [&] { return busy_ == 0 && queue_.empty(); });
}

int WorkerPool::Threads() const {
  std::lock_guard lock(mu_);
  return live_;
}

// Called with mu_ held.
void WorkerPool::StartWorker(std::function<void()> first) {
  Worker& w = workers_.emplace_back();
  w.task = std::move(first);
  w.busy_since = Clock::now();
  ++busy_;
  ++live_;
  w.thread = std::thread([this, &w] { Loop(&w); });
  pthread_getcpuclockid(w.thread.native_handle(), &w.cpu_clock);
}

void WorkerPool::Loop(Worker* self) {
  std::unique_lock lock(mu_);
  for (;;) {
    auto task = std::move(self->task);
    self->task = nullptr;
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      LOG(ERROR) << "http worker task failed: " << e.what();
    } catch (...) {
      LOG(ERROR) << "http worker task failed";
    }
    task = nullptr;
    lock.lock();
    self->busy_since = {};
    if (--busy_ == 0 && queue_.empty()) idle_cv_.notify_all();
    if (!TakeTask(self, lock)) {
      self->done = true;
      --live_;
      grow_cv_.notify_one();  // to be joined
      return;
    }
  }
}

// Called with mu_ held; false when the thread is to end.
bool WorkerPool::TakeTask(Worker* self, std::unique_lock<std::mutex>& lock) {
  if (!queue_.empty()) {
    self->task = std::move(queue_.front());
    queue_.pop_front();
    self->busy_since = Clock::now();
    ++busy_;
    return true;
  }
  idle_.push_back(self);
  const auto handed = [&] { return self->task != nullptr || stopping_; };
  // Still idle after a moment, the thread is going to sleep rather than
  // between tasks: it gives back what it holds, without the lock.
  if (!self->wake.wait_for(lock, kIdleThreadHookAfter, handed)) {
    lock.unlock();
    RunIdleThreadHook();
    lock.lock();
  }
  for (;;) {
    if (live_ <= options_.threads) {
      if (options_.keep_idle_for.count() == 0) {
        self->wake.wait(lock, handed);
      } else {
        self->wake.wait_for(lock, options_.keep_idle_for, handed);
      }
      break;
    }
    // A thread beyond `threads` retires once idle long enough.
    if (self->wake.wait_for(lock, options_.retire_after, handed) || live_ > options_.threads) break;
  }
  if (self->task) return true;
  idle_.erase(std::find(idle_.begin(), idle_.end(), self));
  return false;
}

// Called with mu_ held, so no thread counted here can end meanwhile.
int WorkerPool::Waiting(Clock::time_point now) {
  int n = 0;
  for (auto& w : workers_) {
    if (w.done || w.busy_since == Clock::time_point{}) {
      w.waiting = false;
      continue;
    }
    timespec ts{};
    clock_gettime(w.cpu_clock, &ts);
    const auto cpu = std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    if (w.seen_task != w.busy_since) {
      w.seen_task = w.busy_since;
      w.seen_at = now;
      w.seen_cpu = cpu;
      w.waiting = false;
    } else if (now - w.seen_at >= options_.grow_after) {
      // A task that computes keeps its thread counted; one that used less
      // than a quarter of the time on a core mostly waits.
      w.waiting = (cpu - w.seen_cpu) * 4 < now - w.seen_at;
      w.seen_at = now;
      w.seen_cpu = cpu;
    }
    if (w.waiting) ++n;
  }
  return n;
}

// Adds a thread for each queued task while fewer than `threads` threads are
// idle or computing, and joins the threads that retired.
void WorkerPool::Grow() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    JoinDone();
    if (queue_.empty() || live_ >= options_.max_threads) {
      grower_waits_for_work_ = true;
      grow_cv_.wait(lock);
      grower_waits_for_work_ = false;
      // Once every worker has left and been joined, it leaves too; the next
      // task that has to wait starts another.
      JoinDone();
      if (live_ == 0 && queue_.empty() && !stopping_) {
        grower_running_ = false;
        return;
      }
      continue;
    }
    const auto now = Clock::now();
    const int computing = live_ - Waiting(now);
    int add = std::min({static_cast<int>(queue_.size()), options_.threads - computing, options_.max_threads - live_});
    for (; add > 0; --add) {
      auto task = std::move(queue_.front());
      queue_.pop_front();
      StartWorker(std::move(task));
    }
    if (queue_.empty()) continue;
    grow_cv_.wait_until(lock, now + options_.grow_after);
  }
}

// Called with mu_ held.
void WorkerPool::JoinDone() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    it->thread.join();
    it = workers_.erase(it);
  }
}

}  // namespace vorn::utils::httpserver
