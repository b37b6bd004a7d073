// A controller: informer events become keys in a work queue, and workers hand
// each key to the reconciler, requeueing as its answer asks.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "pkg/kubeclient/client/informer.h"
#include "pkg/controller/metrics.h"
#include "pkg/controller/reconcile.h"
#include "pkg/controller/work_queue.h"

namespace vorn::controller {

struct ControllerOptions {
  std::string name;
  int max_concurrent_reconciles = 1;
  std::shared_ptr<Clock> clock;  // the real clock when unset
  Logger logger;
  // Where its reconciles and its queue are counted; none when unset.
  std::shared_ptr<Metrics> metrics;
  // The schedule of the keys it requeues; the queue's default when unset.
  std::shared_ptr<RateLimiter> rate_limiter;
};

class Controller {
 public:
  Controller(ControllerOptions options, std::shared_ptr<Reconciler> reconciler);
  ~Controller();

  // Every add, update (resyncs and status-only changes included) and delete
  // of the informer's objects enqueues the object's key. Before Start only.
  absl::Status Watch(std::shared_ptr<kubeclient::SharedIndexInformer> informer);

  // Waits for the watched informers' first list, then runs the workers until
  // stop is requested; returns once they have ended. Runs once.
  absl::Status Start(std::stop_token stop);

  WorkQueue& Queue() { return queue_; }
  const std::string& name() const { return options_.name; }

 private:
  int Workers() const;
  void Work(std::stop_token stop);
  void ReconcileKey(std::stop_token stop, const std::string& key);
  // The reconciler's answer; an exception it lets out is an error.
  absl::StatusOr<Result> GuardedReconcile(const Context& ctx, const Request& req);

  const ControllerOptions options_;
  std::shared_ptr<Reconciler> reconciler_;
  WorkQueue queue_;
  ReconcileMetrics metrics_;
  std::mutex mu_;
  std::vector<std::shared_ptr<kubeclient::SharedIndexInformer>> informers_;
  std::atomic<bool> started_{false};
};

}  // namespace vorn::controller
