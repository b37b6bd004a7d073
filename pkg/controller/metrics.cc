#include "pkg/controller/metrics.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "pkg/controller/process_metrics.h"
#include "prometheus/counter.h"
#include "prometheus/family.h"
#include "prometheus/gauge.h"
#include "prometheus/histogram.h"
#include "prometheus/registry.h"
#include "prometheus/text_serializer.h"

namespace vorn::controller {
namespace {

using prometheus::Histogram;

double Seconds(kubeclient::Clock::Duration d) { return std::chrono::duration<double>(d).count(); }

// The reconcile-time buckets controller dashboards are drawn for.
Histogram::BucketBoundaries ReconcileTimeBuckets() {
  return {0.005, 0.01, 0.025, 0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.4, 0.45, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.25, 1.5,
          1.75,  2.0,  2.5,   3.0,  3.5, 4.0,  4.5, 5,    6,   7,    8,   9,    10,  15,  20,  25,  30,  40,  50,  60};
}

// 10 ns to 1000 s, a decade each.
Histogram::BucketBoundaries QueueBuckets() {
  Histogram::BucketBoundaries b;
  double bound = 10e-9;
  for (int i = 0; i < 12; ++i, bound *= 10) b.push_back(bound);
  return b;
}

}  // namespace

struct Metrics::Families {
  prometheus::Family<prometheus::Counter>& reconcile_total;
  prometheus::Family<prometheus::Counter>& reconcile_errors;
  prometheus::Family<Histogram>& reconcile_time;
  prometheus::Family<prometheus::Gauge>& depth;
  prometheus::Family<prometheus::Counter>& adds;
  prometheus::Family<Histogram>& queue_duration;
  prometheus::Family<Histogram>& work_duration;
  prometheus::Family<prometheus::Counter>& retries;
  ProcessMetrics process;
};

namespace {

// The queue's series for one controller, and when each key was added and
// taken, to time its wait and its work.
class PrometheusQueueMetrics final : public QueueMetrics {
 public:
  PrometheusQueueMetrics(prometheus::Gauge& depth, prometheus::Counter& adds, Histogram& queue_duration,
                         Histogram& work_duration, prometheus::Counter& retries)
      : depth_(depth), adds_(adds), queue_duration_(queue_duration), work_duration_(work_duration), retries_(retries) {}

  void Added(const std::string& key, kubeclient::Clock::TimePoint now) override {
    adds_.Increment();
    depth_.Increment();
    std::lock_guard lock(mu_);
    added_at_.emplace(key, now);
  }
  void Handed(const std::string& key, kubeclient::Clock::TimePoint now) override {
    depth_.Decrement();
    std::lock_guard lock(mu_);
    started_at_[key] = now;
    if (auto it = added_at_.find(key); it != added_at_.end()) {
      queue_duration_.Observe(Seconds(now - it->second));
      added_at_.erase(it);
    }
  }
  void Done(const std::string& key, kubeclient::Clock::TimePoint now) override {
    std::lock_guard lock(mu_);
    if (auto it = started_at_.find(key); it != started_at_.end()) {
      work_duration_.Observe(Seconds(now - it->second));
      started_at_.erase(it);
    }
  }
  void Retried() override { retries_.Increment(); }

 private:
  prometheus::Gauge& depth_;
  prometheus::Counter& adds_;
  Histogram& queue_duration_;
  Histogram& work_duration_;
  prometheus::Counter& retries_;
  std::mutex mu_;
  std::map<std::string, kubeclient::Clock::TimePoint> added_at_;
  std::map<std::string, kubeclient::Clock::TimePoint> started_at_;
};

}  // namespace

namespace {

template <typename Builder>
auto& Register(Builder builder, const char* name, const char* help, prometheus::Registry& registry) {
  return builder.Name(name).Help(help).Register(registry);
}

}  // namespace

Metrics::Metrics() : registry_(std::make_shared<prometheus::Registry>()) {
  auto& r = *registry_;
  const auto counter = prometheus::BuildCounter;
  const auto histogram = prometheus::BuildHistogram;
  families_.reset(new Families{
      .reconcile_total = Register(counter(), "controller_runtime_reconcile_total",
                                  "Total number of reconciliations per controller", r),
      .reconcile_errors = Register(counter(), "controller_runtime_reconcile_errors_total",
                                   "Total number of reconciliation errors per controller", r),
      .reconcile_time = Register(histogram(), "controller_runtime_reconcile_time_seconds",
                                 "Length of time per reconciliation per controller", r),
      .depth = Register(prometheus::BuildGauge(), "workqueue_depth", "Current depth of workqueue", r),
      .adds = Register(counter(), "workqueue_adds_total", "Total number of adds handled by workqueue", r),
      .queue_duration = Register(histogram(), "workqueue_queue_duration_seconds",
                                 "How long in seconds an item stays in workqueue before being requested", r),
      .work_duration = Register(histogram(), "workqueue_work_duration_seconds",
                                "How long in seconds processing an item from workqueue takes.", r),
      .retries = Register(counter(), "workqueue_retries_total", "Total number of retries handled by workqueue", r),
      .process = {},
  });
}

Metrics::~Metrics() = default;

ReconcileMetrics Metrics::ForController(const std::string& controller) {
  auto& total = families_->reconcile_total;
  auto result = [&](const char* r) { return &total.Add({{"controller", controller}, {"result", r}}); };
  return ReconcileMetrics{
      .success = result("success"),
      .error = result("error"),
      .requeue = result("requeue"),
      .requeue_after = result("requeue_after"),
      .errors = &families_->reconcile_errors.Add({{"controller", controller}}),
      .time = &families_->reconcile_time.Add({{"controller", controller}}, ReconcileTimeBuckets()),
  };
}

std::shared_ptr<QueueMetrics> Metrics::ForQueue(const std::string& controller) {
  const prometheus::Labels labels = {{"controller", controller}, {"name", controller}};
  return std::make_shared<PrometheusQueueMetrics>(
      families_->depth.Add(labels), families_->adds.Add(labels), families_->queue_duration.Add(labels, QueueBuckets()),
      families_->work_duration.Add(labels, QueueBuckets()), families_->retries.Add(labels));
}

std::string Metrics::Text() const {
  auto families = registry_->Collect();
  auto process = families_->process.Collect();
  families.insert(families.end(), std::make_move_iterator(process.begin()), std::make_move_iterator(process.end()));
  std::sort(families.begin(), families.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return prometheus::TextSerializer().Serialize(families);
}

}  // namespace vorn::controller
