// The controller framework's metrics, in the names and labels that
// dashboards of Kubernetes controllers read: reconciles per controller, the
// work queues, and the process. One registry per manager; the manager serves
// it as Prometheus text on "/metrics" when it has a metrics address.
#pragma once

#include <memory>
#include <string>

#include "pkg/controller/queue_metrics.h"

namespace prometheus {
class Counter;
class Histogram;
class Registry;
template <typename T>
class Family;
}  // namespace prometheus

namespace vorn::controller {

// One controller's reconcile counters, labelled with its name.
struct ReconcileMetrics {
  // controller_runtime_reconcile_total by result.
  prometheus::Counter* success = nullptr;
  prometheus::Counter* error = nullptr;
  prometheus::Counter* requeue = nullptr;
  prometheus::Counter* requeue_after = nullptr;
  prometheus::Counter* errors = nullptr;  // controller_runtime_reconcile_errors_total
  prometheus::Histogram* time = nullptr;  // controller_runtime_reconcile_time_seconds
};

class Metrics {
 public:
  Metrics();
  ~Metrics();
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // The series of a controller, at zero until it reconciles.
  ReconcileMetrics ForController(const std::string& controller);
  // What the work queue of that controller reports; its series carry the
  // controller's name as "name" and "controller".
  std::shared_ptr<QueueMetrics> ForQueue(const std::string& controller);

  // Every series, process metrics included, in the text exposition format.
  std::string Text() const;

 private:
  struct Families;
  std::shared_ptr<prometheus::Registry> registry_;
  std::unique_ptr<Families> families_;
};

}  // namespace vorn::controller
