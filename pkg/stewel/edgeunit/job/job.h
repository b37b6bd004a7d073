// The background jobs of one edge unit: the status syncer and the Helm
// collator, started by the reconciler when it first sees the unit alive and
// stopped after the unit's removal (or by themselves when the unit is gone).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "pkg/integration/quarn/client.h"
#include "pkg/kubeclient/client/clock.h"
#include "pkg/kubeclient/machinery/time.h"
#include "pkg/stewel/edgeunit/client/client.h"
#include "pkg/controller/logger.h"

namespace vorn::stewel::edgeunit::job {

using Clock = kubeclient::Clock;

inline constexpr std::chrono::seconds kStatusSyncIntervalTime{30};     // statusSyncIntervalTime
inline constexpr std::chrono::minutes kHelmCollatorIntervalTime{30};  // helmCollatorIntervalTime

class EdgeUnitJob {
 public:
  virtual ~EdgeUnitJob() = default;
  // Runs the job's loop on a task of its own and returns.
  virtual void Start() = 0;
  // Ends the loop; a stopped job never restarts. Safe from the job's own task.
  virtual void Stop() = 0;
};

struct EdgeUnitJobs {
  std::vector<std::shared_ptr<EdgeUnitJob>> items;
  void StartAll();
  void StopAll();
};

struct JobDependencies {
  std::shared_ptr<client::Client> client;
  std::shared_ptr<const integration::quarn::Client> quarn;
  std::shared_ptr<Clock> clock;                  // ticks; the real clock when unset
  std::function<kubeclient::Time()> now;  // status times; the wall clock when unset
  std::chrono::nanoseconds status_sync_interval = kStatusSyncIntervalTime;
  std::chrono::nanoseconds helm_collator_interval = kHelmCollatorIntervalTime;
  std::string vorn_namespace = "vorn-system";  // the product namespace; its Helm jobs are collated
};

// The status syncer and the Helm collator, in this order; neither started.
// The logger is the reconcile call's, carrying the unit's name.
EdgeUnitJobs NewEdgeUnitJobs(const controller::Logger& logger, const std::string& name,
                             const JobDependencies& deps);

// Runs pass every interval on a task of its own until stopped; the first pass
// one interval after Start. A pass that overruns skips the ticks it missed.
class TickerJob : public EdgeUnitJob {
 public:
  TickerJob(std::shared_ptr<Clock> clock, std::chrono::nanoseconds interval);
  ~TickerJob() override;
  void Start() override;
  void Stop() override;

 protected:
  // The token ends calls in flight when the job stops.
  virtual void Pass(std::stop_token stop) = 0;
  // Call from the destructor of a subclass, so no pass runs on a half-gone object.
  void StopAndJoin();

 private:
  std::shared_ptr<Clock> clock_;
  const std::chrono::nanoseconds interval_;
  std::stop_source stop_;
  std::jthread task_;
};

}  // namespace vorn::stewel::edgeunit::job
