#include "pkg/utils/httpserver/worker_pool.h"

#include <exception>

#include "glog/logging.h"

namespace vorn::utils::httpserver {

WorkerPool::WorkerPool(int max_threads, int max_queued)
    : max_threads_(max_threads < 1 ? 1 : max_threads), max_queued_(max_queued < 0 ? 0 : max_queued) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

bool WorkerPool::Submit(std::function<void()> task) {
  std::lock_guard lock(mu_);
  // Tasks beyond the idle threads wait for a busy one to finish.
  const bool full = static_cast<int>(threads_.size()) >= max_threads_;
  if (full && static_cast<int>(queue_.size()) >= idle_ + max_queued_) return false;
  queue_.push_back(std::move(task));
  // An idle thread already woken for an earlier task has not taken it yet, so
  // count queued tasks against idle threads: a task must never wait behind a
  // long-running one while the pool may still grow.
  if (static_cast<int>(queue_.size()) > idle_ && static_cast<int>(threads_.size()) < max_threads_) {
    threads_.emplace_back([this] { Loop(); });
  } else {
    cv_.notify_one();
  }
  return true;
}

void WorkerPool::WaitIdle() {
  std::unique_lock lock(mu_);
  idle_cv_.wait(lock, [&] { return busy_ == 0 && queue_.empty(); });
}

void WorkerPool::Loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    while (queue_.empty() && !stopping_) {
      ++idle_;
      cv_.wait(lock);
      --idle_;
    }
    if (queue_.empty()) return;  // stopping
    auto task = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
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
    if (--busy_ == 0 && queue_.empty()) idle_cv_.notify_all();
  }
}

}  // namespace vorn::utils::httpserver
