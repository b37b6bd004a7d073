/*
 * Object events are reduced to "namespace/name" keys in a work queue, and worker threads take the
 * keys out and pass them to the reconciler. Watch attaches the event handlers, and Start then
 * waits for the caches, runs the workers and blocks until they have ended. The reconciler's answer
 * decides whether a key is forgotten, added again after a delay or put back with back-off.
 * Shutting the queue down is what ends the workers.
 */
#include "pkg/controller/controller.h"

#include <cxxabi.h>

#include <exception>
#include <thread>
#include <typeinfo>

#include "pkg/kubeclient/client/store.h"
#include "prometheus/counter.h"
#include "prometheus/gauge.h"
#include "prometheus/histogram.h"

namespace vorn::controller {

// Splits at the first slash: "ns1/cm1" gives namespace "ns1" and name "cm1". A key without a slash
// becomes a name with an empty namespace.
Request Request::FromKey(const std::string& key) {
  auto slash = key.find('/');
  if (slash == std::string::npos) return Request{"", key};
  return Request{key.substr(0, slash), key.substr(slash + 1)};
}

// options_ is declared first and so initialised first. The queue and the metrics must read
// options_, since the parameter has been moved from by then.
Controller::Controller(ControllerOptions options, std::shared_ptr<Reconciler> reconciler)
    : options_(std::move(options)),
      reconciler_(std::move(reconciler)),
      queue_(WorkQueueOptions{
          .clock = options_.clock,
          .rate_limiter = options_.rate_limiter,
          .metrics = options_.metrics ? options_.metrics->ForQueue(options_.name, options_.clock) : nullptr}),
      metrics_(options_.metrics ? options_.metrics->ForController(options_.name, Workers()) : ReconcileMetrics{}) {}

Controller::~Controller() { queue_.ShutDown(); }

absl::Status Controller::Watch(std::shared_ptr<kubeclient::SharedIndexInformer> informer) {
  if (started_) return absl::FailedPreconditionError("controller " + options_.name + " has started already");
  auto enqueue = [this](const kubeclient::StoredObject& obj) {
    // Without metadata there is no key to build, so the event is dropped.
    if (!obj.meta) return;
    queue_.Add(Request{obj.meta->namespace_, obj.meta->name}.Key());
  };
  auto handler = std::make_shared<kubeclient::ResourceEventHandlerFuncs>();
  handler->add = [enqueue](const kubeclient::StoredObject& o, bool) { enqueue(o); };
  handler->update = [enqueue](const kubeclient::StoredObject&, const kubeclient::StoredObject& o) {
    enqueue(o);
  };
  handler->del = [enqueue](const kubeclient::StoredObject& o, bool) { enqueue(o); };
  if (!informer->AddEventHandler(handler)) {
    return absl::FailedPreconditionError("the informer of controller " + options_.name + " has stopped");
  }
  std::lock_guard lock(mu_);
  informers_.push_back(std::move(informer));
  return absl::OkStatus();
}

absl::Status Controller::Start(std::stop_token stop) {
  // The exchange tests and sets in one step, so of two concurrent calls one gets through. The flag
  // stays set when the cache sync fails, so a later Start is refused too.
  if (started_.exchange(true)) return absl::FailedPreconditionError("controller " + options_.name + " was started before");
  std::vector<std::shared_ptr<kubeclient::SharedIndexInformer>> informers;
  {
    std::lock_guard lock(mu_);
    informers = informers_;
  }
  // Workers leave their loop when Get returns nothing, so a stop must reach them through the
  // queue. If stop was requested already, the callback runs right here.
  std::stop_callback on_stop(stop, [this] { queue_.ShutDown(); });
  for (const auto& informer : informers) {
    if (!informer->WaitForCacheSync(stop)) {
      return absl::CancelledError("controller " + options_.name + " stopped before its caches synced");
    }
  }
  options_.logger.Info("Starting workers", {{"controller", options_.name},
                                            {"worker_count", std::to_string(options_.max_concurrent_reconciles)}});
  {
    // Leaving this block destroys the jthreads, which joins them.
    std::vector<std::jthread> workers;
    for (int i = 0; i < Workers(); ++i) {
      workers.emplace_back([this, stop] { Work(stop); });
    }
  }
  options_.logger.Info("All workers finished", {{"controller", options_.name}});
  return absl::OkStatus();
}

// Zero or a negative setting still gives one worker.
int Controller::Workers() const { return std::max(1, options_.max_concurrent_reconciles); }

namespace {

void Count(prometheus::Counter* counter) {
  if (counter != nullptr) counter->Increment();
}

void Add(prometheus::Gauge* gauge, double d) {
  if (gauge != nullptr) gauge->Increment(d);
}

}  // namespace

void Controller::Work(std::stop_token stop) {
  while (auto key = queue_.Get()) {
    Add(metrics_.active_workers, 1);
    ReconcileKey(stop, *key);
    Add(metrics_.active_workers, -1);
    // Done follows ReconcileKey, so the key has been requeued or forgotten by then.
    queue_.Done(*key);
  }
}

absl::StatusOr<Result> Controller::GuardedReconcile(const Context& ctx, const Request& req) {
  // Reconcilers answer their errors; one that throws all the same is counted
  // and its key retried, and the worker lives on.
  std::string what;
  try {
    return reconciler_->Reconcile(ctx, req);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    // There is no exception object to ask here, so the runtime supplies the type, under its
    // mangled name: a thrown int reads "exception of type i".
    const std::type_info* type = abi::__cxa_current_exception_type();
    what = std::string("exception of type ") + (type != nullptr ? type->name() : "unknown");
  }
  Count(metrics_.panics);
  options_.logger.Error(absl::InternalError(what), "Observed a panic",
                        {{"controller", options_.name}, {"name", req.Key()}});
  return absl::InternalError("panic: " + what + " [recovered]");
}

void Controller::ReconcileKey(std::stop_token stop, const std::string& key) {
  const Request req = Request::FromKey(key);
  Context ctx{stop, options_.logger};
  // Measured on the steady clock and not on options_.clock, so a fake clock does not change
  // reconcile times.
  const auto started = std::chrono::steady_clock::now();
  const absl::StatusOr<Result> result = GuardedReconcile(ctx, req);
  if (metrics_.time != nullptr) {
    metrics_.time->Observe(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
  if (!result.ok()) {
    options_.logger.Error(result.status(), "Reconciler error", {{"controller", options_.name}, {"name", key}});
    queue_.AddRateLimited(key);
    Count(metrics_.errors);
    Count(metrics_.error);
    return;
  }
  // A positive delay wins over `requeue` when both are set. Forget comes first, so the requested
  // delay does not add to an earlier back-off.
  if (result->requeue_after.count() > 0) {
    queue_.Forget(key);
    queue_.AddAfter(key, result->requeue_after);
    Count(metrics_.requeue_after);
  } else if (result->requeue) {
    queue_.AddRateLimited(key);
    Count(metrics_.requeue);
  } else {
    queue_.Forget(key);
    Count(metrics_.success);
  }
}

}  // namespace vorn::controller
