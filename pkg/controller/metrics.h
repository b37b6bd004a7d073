// The controller framework's metrics, in the names, labels and buckets that
// dashboards of Kubernetes controllers read: reconciles and workers per
// controller, the work queues, the Kubernetes client's requests and the
// process. One registry per manager; the manager serves it as Prometheus
// text on "/metrics" when it has a metrics address.
#pragma once

#include <memory>
#include <string>

#include "pkg/controller/queue_metrics.h"
#include "pkg/kubeclient/client/request_metrics.h"

namespace prometheus {
class Counter;
class Gauge;
class Histogram;
class Registry;
template <typename T>
class Family;
}  // namespace prometheus

namespace vorn::controller {

// One controller's reconcile series, labelled with its name.
struct ReconcileMetrics {
  // controller_runtime_reconcile_total by result.
  prometheus::Counter* success = nullptr;
  prometheus::Counter* error = nullptr;
  prometheus::Counter* requeue = nullptr;
  prometheus::Counter* requeue_after = nullptr;
  prometheus::Counter* errors = nullptr;  // controller_runtime_reconcile_errors_total
  // controller_runtime_terminal_reconcile_errors_total: errors that are not
  // retried; every error here is, so it stays at zero.
  prometheus::Counter* terminal_errors = nullptr;
  prometheus::Counter* panics = nullptr;  // controller_runtime_reconcile_panics_total
  prometheus::Histogram* time = nullptr;  // controller_runtime_reconcile_time_seconds
  prometheus::Gauge* active_workers = nullptr;  // controller_runtime_active_workers
};

class Metrics {
 public:
  Metrics();
  ~Metrics();
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // The series of a controller running `workers` workers
  // (controller_runtime_max_concurrent_reconciles), at zero until it
  // reconciles.
  ReconcileMetrics ForController(const std::string& controller, int workers);
  // What the work queue of that controller reports; its series carry the
  // controller's name as "name" and "controller". The work in progress is
  // measured on `clock` when scraped.
  std::shared_ptr<QueueMetrics> ForQueue(const std::string& controller, std::shared_ptr<kubeclient::Clock> clock);
  // Counts the Kubernetes client's requests here once the program sets it
  // as the process's sink (kubeclient::SetRequestMetrics).
  std::shared_ptr<kubeclient::RequestMetrics> ForRestClient();

  // Every series, process metrics included, in the text exposition format.
  std::string Text() const;

 private:
  struct Families;
  struct Queues;
  std::shared_ptr<prometheus::Registry> registry_;
  std::unique_ptr<Families> families_;
  std::unique_ptr<Queues> queues_;  // their work in progress is measured at each scrape
};

}  // namespace vorn::controller
