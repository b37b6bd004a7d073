/*
 * Keeps the Prometheus series of the controllers, their work queues and the Kubernetes client in
 * one registry and renders them as text. The constructor registers each family once; the For
 * methods then add the series for given labels and hand out objects that write to them. Those
 * objects hold references or pointers into the registry, so the registry has to outlive their use.
 * Most values are written as events happen, but the work in progress is computed in Text, just
 * before the registry is collected. Process values bypass the registry and are merged in at the
 * same point.
 */
#include "pkg/controller/metrics.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "pkg/controller/process_metrics.h"
#include "pkg/controller/text_format.h"
#include "prometheus/counter.h"
#include "prometheus/family.h"
#include "prometheus/gauge.h"
#include "prometheus/histogram.h"
#include "prometheus/registry.h"

namespace vorn::controller {
namespace {

using prometheus::Counter;
using prometheus::Family;
using prometheus::Gauge;
using prometheus::Histogram;

// Converts to floating-point seconds, so fractions survive: 1500 ms gives 1.5.
double Seconds(kubeclient::Clock::Duration d) { return std::chrono::duration<double>(d).count(); }

// The reconcile-time buckets controller dashboards are drawn for.
const Histogram::BucketBoundaries& ReconcileTimeBuckets() {
  static const Histogram::BucketBoundaries kBuckets = {
      0.005, 0.01, 0.025, 0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.4, 0.45, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.25, 1.5,
      1.75,  2.0,  2.5,   3.0,  3.5, 4.0,  4.5, 5,    6,   7,    8,   9,    10,  15,  20,  25,  30,  40,  50,  60};
  return kBuckets;
}

// 10 ns to 1000 s, a decade each. Written out: bounds multiplied up from
// 1e-08 drift to 9.999999999999999e-06 and print so.
const Histogram::BucketBoundaries& QueueBuckets() {
  static const Histogram::BucketBoundaries kBuckets = {1e-8, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3,
                                                       1e-2, 1e-1, 1,    10,   100,  1000};
  return kBuckets;
}

// The Kubernetes client's request-latency buckets.
const Histogram::BucketBoundaries& RequestLatencyBuckets() {
  static const Histogram::BucketBoundaries kBuckets = {0.005, 0.025, 0.1, 0.25, 0.5, 1, 2, 4, 8, 15, 30, 60};
  return kBuckets;
}

}  // namespace

// References to the families, which the registry owns. registry_ is declared before families_ in
// Metrics and so is destroyed after it. The process collector sits here as well, although its
// families are not in the registry. References cannot be left unset, so a new member needs its
// entry in the constructor's initializer, in the same order.
struct Metrics::Families {
  Family<Counter>& reconcile_total;
  Family<Counter>& reconcile_errors;
  Family<Counter>& terminal_errors;
  Family<Counter>& panics;
  Family<Histogram>& reconcile_time;
  Family<Gauge>& max_concurrent;
  Family<Gauge>& active_workers;
  Family<Gauge>& depth;
  Family<Counter>& adds;
  Family<Histogram>& queue_duration;
  Family<Histogram>& work_duration;
  Family<Gauge>& unfinished_work;
  Family<Gauge>& longest_running;
  Family<Counter>& retries;
  Family<Counter>& requests;
  Family<Histogram>& request_duration;
  ProcessMetrics process;
};

namespace {

// The queue's series for one controller, and when each key was added and
// taken, to time its wait and its work.
class PrometheusQueueMetrics final : public QueueMetrics {
 public:
  // The series of one queue, already resolved to its labels, so that reporting an event needs no
  // label lookup.
  struct Series {
    Gauge& depth;
    Counter& adds;
    Histogram& queue_duration;
    Histogram& work_duration;
    Gauge& unfinished_work;
    Gauge& longest_running;
    Counter& retries;
  };
  PrometheusQueueMetrics(Series series, std::shared_ptr<kubeclient::Clock> clock)
      : s_(series), clock_(std::move(clock)) {}

  void Added(const std::string& key, kubeclient::Clock::TimePoint now) override {
    // The counter and the gauge are safe to update from several threads without mu_, which is
    // there for the two maps.
    s_.adds.Increment();
    s_.depth.Increment();
    std::lock_guard lock(mu_);
    // emplace keeps an earlier time if the key is already waiting, so the wait is measured from
    // the first add: added at 2 s, again at 5 s and handed out at 9 s, it counts as 7 s.
    added_at_.emplace(key, now);
  }
  void Handed(const std::string& key, kubeclient::Clock::TimePoint now) override {
    s_.depth.Decrement();
    std::lock_guard lock(mu_);
    // Written whether or not an add time is known, so the work is timed even when the wait cannot
    // be.
    started_at_[key] = now;
    if (auto it = added_at_.find(key); it != added_at_.end()) {
      s_.queue_duration.Observe(Seconds(now - it->second));
      // Erased once observed, so the next add of this key starts a new wait. The key may be added
      // again while it is being worked on; it then has an entry in both maps.
      added_at_.erase(it);
    }
  }
  void Done(const std::string& key, kubeclient::Clock::TimePoint now) override {
    std::lock_guard lock(mu_);
    // A key that was never handed out has no start time, and nothing is observed for it.
    if (auto it = started_at_.find(key); it != started_at_.end()) {
      s_.work_duration.Observe(Seconds(now - it->second));
      // Without the erase, Measure would go on counting this key as work in progress.
      started_at_.erase(it);
    }
  }
  void Retried() override { s_.retries.Increment(); }

  // The work in progress now: its seconds together and the longest one.
  void Measure() {
    const auto now = clock_->Now();
    double total = 0, longest = 0;
    std::lock_guard lock(mu_);
    // Keys started 3 s and 5 s ago give a total of 8 and a longest of 5. With no key in progress
    // both gauges go back to 0.
    for (const auto& [key, started] : started_at_) {
      const double age = Seconds(now - started);
      total += age;
      longest = std::max(longest, age);
    }
    // Set and not added to: each call replaces the previous measurement, so scraping more often
    // does not inflate the value.
    s_.unfinished_work.Set(total);
    s_.longest_running.Set(longest);
  }

 private:
  Series s_;
  const std::shared_ptr<kubeclient::Clock> clock_;
  std::mutex mu_;
  std::map<std::string, kubeclient::Clock::TimePoint> added_at_;
  std::map<std::string, kubeclient::Clock::TimePoint> started_at_;
};

// The requests of the Kubernetes client, by answer and by latency. Holds
// the registry, as the process may count in it after the manager is gone.
class PrometheusRequestMetrics final : public kubeclient::RequestMetrics {
 public:
  // The two family references point into the registry, which is why the shared pointer to it is
  // kept beside them.
  PrometheusRequestMetrics(std::shared_ptr<prometheus::Registry> registry, Family<Counter>& requests,
                           Family<Histogram>& duration)
      : registry_(std::move(registry)), requests_(requests), duration_(duration) {}

  void Result(std::string_view code, std::string_view method, std::string_view host) override {
    // Add returns the existing series when these labels were seen before and creates one
    // otherwise. Each new combination of code, host and method therefore adds a series that stays
    // in the registry.
    requests_.Add({{"code", std::string(code)}, {"host", std::string(host)}, {"method", std::string(method)}})
        .Increment();
  }
  void Latency(std::string_view verb, std::string_view host, std::chrono::duration<double> latency) override {
    // The buckets take effect when the series is first created; later calls with the same labels
    // find that series and only observe.
    duration_.Add({{"host", std::string(host)}, {"verb", std::string(verb)}}, RequestLatencyBuckets())
        .Observe(latency.count());
  }

 private:
  const std::shared_ptr<prometheus::Registry> registry_;
  Family<Counter>& requests_;
  Family<Histogram>& duration_;
};

// Works for the counter, gauge and histogram builders alike; the return type follows from the
// builder. The reference returned is to a family that the registry owns.
template <typename Builder>
auto& Register(Builder builder, const char* name, const char* help, prometheus::Registry& registry) {
  return builder.Name(name).Help(help).Register(registry);
}

}  // namespace

// The queue reporters that Text has to measure. They are held weakly, so being listed here does
// not keep a reporter alive after its queue has let go of it. The mutex guards the list, as
// ForQueue may add to it while a scrape walks it.
struct Metrics::Queues {
  std::mutex mu;
  std::vector<std::weak_ptr<QueueMetrics>> all;  // each a PrometheusQueueMetrics
};

Metrics::Metrics() : registry_(std::make_shared<prometheus::Registry>()), queues_(std::make_unique<Queues>()) {
  auto& r = *registry_;
  const auto counter = prometheus::BuildCounter;
  const auto gauge = prometheus::BuildGauge;
  const auto histogram = prometheus::BuildHistogram;
  // Designated initializers have to follow the order in which Families declares its members.
  families_.reset(new Families{
      .reconcile_total = Register(counter(), "controller_runtime_reconcile_total",
                                  "Total number of reconciliations per controller", r),
      .reconcile_errors = Register(counter(), "controller_runtime_reconcile_errors_total",
                                   "Total number of reconciliation errors per controller", r),
      .terminal_errors = Register(counter(), "controller_runtime_terminal_reconcile_errors_total",
                                  "Total number of terminal reconciliation errors per controller", r),
      .panics = Register(counter(), "controller_runtime_reconcile_panics_total",
                         "Total number of reconciliation panics per controller", r),
      .reconcile_time = Register(histogram(), "controller_runtime_reconcile_time_seconds",
                                 "Length of time per reconciliation per controller", r),
      .max_concurrent = Register(gauge(), "controller_runtime_max_concurrent_reconciles",
                                 "Maximum number of concurrent reconciles per controller", r),
      .active_workers = Register(gauge(), "controller_runtime_active_workers",
                                 "Number of currently used workers per controller", r),
      .depth = Register(gauge(), "workqueue_depth", "Current depth of workqueue", r),
      .adds = Register(counter(), "workqueue_adds_total", "Total number of adds handled by workqueue", r),
      .queue_duration = Register(histogram(), "workqueue_queue_duration_seconds",
                                 "How long in seconds an item stays in workqueue before being requested", r),
      .work_duration = Register(histogram(), "workqueue_work_duration_seconds",
                                "How long in seconds processing an item from workqueue takes.", r),
      .unfinished_work = Register(gauge(), "workqueue_unfinished_work_seconds",
                                  "How many seconds of work has been done that is in progress and hasn't been "
                                  "observed by work_duration. Large values indicate stuck threads. One can deduce "
                                  "the number of stuck threads by observing the rate at which this increases.",
                                  r),
      .longest_running = Register(gauge(), "workqueue_longest_running_processor_seconds",
                                  "How many seconds has the longest running processor for workqueue been running.", r),
      .retries = Register(counter(), "workqueue_retries_total", "Total number of retries handled by workqueue", r),
      .requests = Register(counter(), "rest_client_requests_total",
                           "Number of HTTP requests, partitioned by status code, method, and host.", r),
      .request_duration = Register(histogram(), "rest_client_request_duration_seconds",
                                   "Request latency in seconds. Broken down by verb, and host.", r),
      .process = {},
  });
}

// Defined here because Families and Queues are incomplete types in the header, and the unique_ptr
// members need the full types to delete them.
Metrics::~Metrics() = default;

ReconcileMetrics Metrics::ForController(const std::string& controller, int workers) {
  const prometheus::Labels labels = {{"controller", controller}};
  auto& total = families_->reconcile_total;
  // Adding the series is enough to make it appear with the value 0, so all four results are
  // exported before the first reconcile.
  auto result = [&](const char* r) { return &total.Add({{"controller", controller}, {"result", r}}); };
  // Set once here from the configured number of workers; active_workers is the one that is handed
  // out to be changed.
  families_->max_concurrent.Add(labels).Set(workers);
  // The pointers refer to series in the registry and are not owned by the receiver. A second call
  // for the same controller gets the same series, so both callers count together.
  return ReconcileMetrics{
      .success = result("success"),
      .error = result("error"),
      .requeue = result("requeue"),
      .requeue_after = result("requeue_after"),
      .errors = &families_->reconcile_errors.Add(labels),
      .terminal_errors = &families_->terminal_errors.Add(labels),
      .panics = &families_->panics.Add(labels),
      .time = &families_->reconcile_time.Add(labels, ReconcileTimeBuckets()),
      .active_workers = &families_->active_workers.Add(labels),
  };
}

std::shared_ptr<QueueMetrics> Metrics::ForQueue(const std::string& controller,
                                                std::shared_ptr<kubeclient::Clock> clock) {
  // Both labels carry the controller's name, as a controller and its queue share it.
  const prometheus::Labels labels = {{"controller", controller}, {"name", controller}};
  auto& f = *families_;
  // The references in Series are taken from the registry's families, and the reporter does not
  // hold the registry itself. Whoever keeps the reporter has to keep this Metrics or its registry
  // alive too.
  auto queue = std::make_shared<PrometheusQueueMetrics>(
      PrometheusQueueMetrics::Series{
          .depth = f.depth.Add(labels),
          .adds = f.adds.Add(labels),
          .queue_duration = f.queue_duration.Add(labels, QueueBuckets()),
          .work_duration = f.work_duration.Add(labels, QueueBuckets()),
          .unfinished_work = f.unfinished_work.Add(labels),
          .longest_running = f.longest_running.Add(labels),
          .retries = f.retries.Add(labels),
      },
      clock ? std::move(clock) : kubeclient::RealClock());
  // Listed only after it is fully built, so a scrape running at the same time cannot meet a
  // half-made reporter.
  std::lock_guard lock(queues_->mu);
  queues_->all.push_back(queue);
  return queue;
}

std::shared_ptr<kubeclient::RequestMetrics> Metrics::ForRestClient() {
  return std::make_shared<PrometheusRequestMetrics>(registry_, families_->requests, families_->request_duration);
}

std::string Metrics::Text() const {
  {
    // Must come before Collect: the two in-progress gauges change only in Measure, so collecting
    // first would export the values of the previous scrape.
    std::lock_guard lock(queues_->mu);
    for (const auto& q : queues_->all) {
      // lock() gives null for a queue that is gone, and its gauges keep their last values. The
      // downcast holds because ForQueue, which adds nothing but PrometheusQueueMetrics, is the one
      // place that fills the list.
      if (auto queue = q.lock()) static_cast<PrometheusQueueMetrics&>(*queue).Measure();
    }
  }
  auto families = registry_->Collect();
  // Read afresh on each call, so these values are as of this scrape.
  auto process = families_->process.Collect();
  families.insert(families.end(), std::make_move_iterator(process.begin()), std::make_move_iterator(process.end()));
  // Sorted after the merge, so the process families fall into place among the others and the
  // output order does not depend on the registry.
  std::sort(families.begin(), families.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return TextFormat(families);
}

}  // namespace vorn::controller
