// The controller manager: runs the controllers and the health and readiness
// probes, and stops them all when told to. No leader election: one replica
// runs.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "pkg/controller/controller.h"
#include "pkg/controller/logger.h"
#include "pkg/controller/metrics.h"
#include "pkg/utils/httpserver/server.h"

namespace vorn::controller {

struct ManagerOptions {
  // "host:port" of the metrics listener ("/metrics"); "0" or empty: none.
  std::string metrics_bind_address = "0";
  // "host:port" of the probes ("/healthz", "/readyz"); "0" or empty: none.
  std::string health_probe_bind_address;
  Logger logger;
  std::shared_ptr<Clock> clock;  // handed to the controllers made here
  // What the controllers made here count in and "/metrics" serves; a new
  // registry when unset. A program sets its own to have the Kubernetes
  // client's requests counted there from its first one on.
  std::shared_ptr<Metrics> metrics;
};

// A probe check: OK means healthy.
using Checker = std::function<absl::Status()>;
// Always healthy.
absl::Status Ping();

// Anything the manager runs: Start blocks until stop is requested.
class Runnable {
 public:
  virtual ~Runnable() = default;
  virtual absl::Status Start(std::stop_token stop) = 0;
};

class Manager {
 public:
  // Fails on a probe or metrics address that is not "host:port".
  static absl::StatusOr<std::unique_ptr<Manager>> New(ManagerOptions options);
  ~Manager();

  // Before Start only. Names must be unique per kind of check.
  absl::Status AddHealthzCheck(const std::string& name, Checker check);
  absl::Status AddReadyzCheck(const std::string& name, Checker check);

  // A controller run by the manager, with the manager's clock, logger and
  // metrics; its queue paces requeues with the rate limiter (the queue's
  // default when null).
  absl::StatusOr<std::shared_ptr<Controller>> NewController(const std::string& name,
                                                             std::shared_ptr<Reconciler> reconciler,
                                                             std::shared_ptr<RateLimiter> rate_limiter = nullptr);
  absl::Status Add(std::shared_ptr<Runnable> runnable);

  // Serves the probes and the metrics, starts every runnable on a task of its own and blocks
  // until stop is requested; then stops them and returns. The first runnable
  // failure also ends it and is returned. Runs once.
  absl::Status Start(std::stop_token stop);

  // The probe listener's port once Start serves it; 0 before.
  int ProbePort() const;
  // The metrics listener's port once Start serves it; 0 before.
  int MetricsPort() const;
  // The registry the controllers made here count in; served on "/metrics".
  const std::shared_ptr<Metrics>& metrics() const { return metrics_; }
  const Logger& logger() const { return options_.logger; }
  const std::shared_ptr<Clock>& clock() const { return options_.clock; }

 private:
  explicit Manager(ManagerOptions options)
      : options_(std::move(options)), metrics_(options_.metrics ? options_.metrics : std::make_shared<Metrics>()) {}
  void ServeProbe(const utils::httpserver::Request& req, utils::httpserver::ResponseWriter& w);
  void ServeMetrics(const utils::httpserver::Request& req, utils::httpserver::ResponseWriter& w);

  const ManagerOptions options_;
  std::string probe_host_;
  int probe_port_ = -1;  // -1: no probe listener
  std::string metrics_host_;
  int metrics_port_ = -1;  // -1: no metrics listener
  const std::shared_ptr<Metrics> metrics_;

  mutable std::mutex mu_;
  std::map<std::string, Checker> healthz_;
  std::map<std::string, Checker> readyz_;
  std::vector<std::shared_ptr<Runnable>> runnables_;
  std::unique_ptr<utils::httpserver::Server> probe_server_;
  std::unique_ptr<utils::httpserver::Server> metrics_server_;
  bool started_ = false;
};

}  // namespace vorn::controller
