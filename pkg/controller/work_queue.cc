/*
 * Moves keys from waiting_ (delayed) through AddLocked to queue_, from there by Get to
 * processing_, and out again by Done. dirty_ holds the keys that still need a run; one that is
 * also in processing_ stays out of queue_ until Done. mu_ guards these containers. A thread in
 * WaitLoop sleeps on the clock until the earliest delayed key is due, and sleep_stop_ cuts that
 * sleep short.
 */
#include "pkg/controller/work_queue.h"

#include <algorithm>

namespace vorn::controller {

WorkQueue::WorkQueue(WorkQueueOptions options)
    : options_(std::move(options)),
      clock_(options_.clock ? options_.clock : kubeclient::RealClock()),
      rate_limiter_(options_.rate_limiter ? options_.rate_limiter
                                          : std::make_shared<ExponentialFailureRateLimiter>(options_.base_delay,
                                                                                            options_.max_delay)) {
  // Started in the body, once the members are built, because WaitLoop uses them at once.
  waiter_ = std::jthread([this](std::stop_token stop) { WaitLoop(stop); });
}

WorkQueue::~WorkQueue() {
  ShutDown();
  // Called without mu_: the stop callback in WaitLoop can run inside this call and takes that
  // lock.
  waiter_.request_stop();
  {
    std::lock_guard lock(mu_);
    sleep_stop_.request_stop();
  }
  waiting_cv_.notify_all();
  if (waiter_.joinable()) waiter_.join();
}

void WorkQueue::AddLocked(const std::string& key) {
  if (shutting_down_ || dirty_.count(key)) return;
  if (options_.metrics) options_.metrics->Added(key, clock_->Now());
  dirty_.insert(key);
  if (processing_.count(key)) return;  // Done re-queues it
  queue_.push_back(key);
  cv_.notify_one();
}

void WorkQueue::Add(const std::string& key) {
  std::lock_guard lock(mu_);
  AddLocked(key);
}

void WorkQueue::AddAfter(const std::string& key, std::chrono::nanoseconds delay) {
  std::lock_guard lock(mu_);
  if (shutting_down_) return;
  if (options_.metrics) options_.metrics->Retried();
  if (delay <= std::chrono::nanoseconds::zero()) {
    AddLocked(key);
    return;
  }
  const auto at = clock_->Now() + delay;
  if (auto it = ready_at_.find(key); it != ready_at_.end()) {
    // With 60s pending, a new 90s is ignored, while a new 30s replaces the old entry.
    if (it->second <= at) return;
    // Several keys may share one ready time, so the right entry is found by its key.
    auto range = waiting_.equal_range(it->second);
    for (auto w = range.first; w != range.second; ++w) {
      if (w->second == key) {
        waiting_.erase(w);
        break;
      }
    }
  }
  // Worked out before the insert, which would make the new key part of the comparison.
  const bool earliest = waiting_.empty() || at < waiting_.begin()->first;
  waiting_.emplace(at, key);
  ready_at_[key] = at;
  if (earliest) {
    // The stop ends a sleep on the clock; the notify ends the wait for a first key.
    sleep_stop_.request_stop();
    waiting_cv_.notify_all();
  }
}

void WorkQueue::AddRateLimited(const std::string& key) {
  {
    std::lock_guard lock(mu_);
    if (ready_at_.count(key) && rate_limiter_->NumRequeues(key) > 0) return;
  }
  // mu_ is released by now, as AddAfter locks it again.
  AddAfter(key, rate_limiter_->When(key));
}

void WorkQueue::Forget(const std::string& key) { rate_limiter_->Forget(key); }

int WorkQueue::NumRequeues(const std::string& key) { return rate_limiter_->NumRequeues(key); }

std::optional<std::string> WorkQueue::Get() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !queue_.empty() || shutting_down_; });
  // Keys still queued at the end are left: their work would start only to be
  // cancelled.
  if (shutting_down_) return std::nullopt;
  std::string key = std::move(queue_.front());
  queue_.pop_front();
  processing_.insert(key);
  // Cleared before the work starts, so that an Add during it counts as new and leads to another
  // run.
  dirty_.erase(key);
  if (options_.metrics) options_.metrics->Handed(key, clock_->Now());
  return key;
}

void WorkQueue::Done(const std::string& key) {
  std::lock_guard lock(mu_);
  if (options_.metrics && processing_.count(key)) options_.metrics->Done(key, clock_->Now());
  processing_.erase(key);
  // AddLocked kept a key added during its work out of queue_, so it enters here.
  if (dirty_.count(key) && !shutting_down_) {
    queue_.push_back(key);
    cv_.notify_one();
  }
}

int WorkQueue::Len() {
  std::lock_guard lock(mu_);
  return static_cast<int>(queue_.size());
}

int WorkQueue::Waiting() {
  std::lock_guard lock(mu_);
  return static_cast<int>(waiting_.size());
}

bool WorkQueue::IsWaiting(const std::string& key) {
  std::lock_guard lock(mu_);
  return ready_at_.count(key) > 0;
}

void WorkQueue::ShutDown() {
  {
    std::lock_guard lock(mu_);
    shutting_down_ = true;
    waiting_.clear();
    ready_at_.clear();
    sleep_stop_.request_stop();
  }
  cv_.notify_all();
  waiting_cv_.notify_all();
}

bool WorkQueue::ShuttingDown() {
  std::lock_guard lock(mu_);
  return shutting_down_;
}

void WorkQueue::WaitLoop(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested() && !shutting_down_) {
    const auto now = clock_->Now();
    while (!waiting_.empty() && waiting_.begin()->first <= now) {
      // Copied, since the erase destroys the stored string.
      std::string key = waiting_.begin()->second;
      waiting_.erase(waiting_.begin());
      ready_at_.erase(key);
      AddLocked(key);
    }
    if (waiting_.empty()) {
      waiting_cv_.wait(lock, stop, [&] { return !waiting_.empty() || shutting_down_; });
      continue;
    }
    const auto deadline = waiting_.begin()->first;
    // A stop source cannot be reset, so each sleep gets a new one. It is set before mu_ is
    // released, so an earlier key added from then on stops this very token.
    sleep_stop_ = std::stop_source();
    auto wake = sleep_stop_.get_token();
    lock.unlock();
    {
      // Either an earlier key or the queue's end interrupts the sleep.
      std::stop_callback on_stop(stop, [this] {
        std::lock_guard l(mu_);
        sleep_stop_.request_stop();
      });
      clock_->SleepUntil(deadline, wake);
    }
    // Taken after on_stop is gone: its destructor waits for a callback running on another thread,
    // and that callback needs mu_.
    lock.lock();
  }
}

}  // namespace vorn::controller
