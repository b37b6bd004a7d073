// The EdgeUnit reconciler: for each call it picks the one step of the unit's
// life that is due (finalizer, status initialisation, installation, removal),
// has the edge-unit operations carry it out, and keeps the unit's background
// jobs running while the unit lives. It never answers an error: a failed step
// is logged and retried after a delay, and a failed installation is retried
// on the schedule of the work queue's rate limiter (see InstallRateLimiter).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "pkg/domainobj/config/portune_config.h"
#include "pkg/kubeclient/client/informer.h"
#include "pkg/stewel/edgeunit/job/job.h"
#include "pkg/stewel/edgeunit/operations/operations.h"
#include "pkg/controller/manager.h"

namespace vorn::stewel::edgeunit {

inline constexpr std::chrono::seconds kRequeueTime{30};        // requeueTime
inline constexpr std::chrono::seconds kDeleteRequeueTime{60};  // deleteRequeueTime
inline constexpr int kInstallRetryTimes = 3;                   // installRetryTimes
inline constexpr std::chrono::seconds kInstallRetryDelay{5};   // installRetryDelay
// A failed installation is tried again this long after the last attempt.
inline constexpr std::chrono::seconds kInstallFailureRetryInterval{30};

// The queue's schedule of a failing installation: kInstallRetryTimes attempts
// kInstallRetryDelay apart (the fast phase, whose last attempt writes the
// failure), then one every kInstallFailureRetryInterval until one succeeds.
std::shared_ptr<controller::RateLimiter> InstallRateLimiter();

// The unit's jobs, not yet started; the logger carries the unit's name.
using JobsFactory = std::function<job::EdgeUnitJobs(const controller::Logger& logger, const std::string& name)>;

class Controller final : public controller::Reconciler {
 public:
  Controller(operations::Dependencies ops, JobsFactory jobs, domainobj::config::EdgeUnit eu_cfg);
  ~Controller() override;

  // Registers the reconciler for the informer's EdgeUnit objects: every add,
  // update and delete enqueues the unit's name; one reconcile at a time. The
  // manager shares in owning the reconciler it runs, which uses its queue.
  static absl::Status SetupWithManager(const controller::Context& ctx, controller::Manager& mgr,
                                       std::shared_ptr<Controller> reconciler,
                                       std::shared_ptr<kubeclient::SharedIndexInformer> informer);

  absl::StatusOr<controller::Result> Reconcile(const controller::Context& ctx,
                                               const controller::Request& req) override;

  // The work queue that hands units to Reconcile, paced by InstallRateLimiter;
  // it must outlive every call. A failed installation is requeued, and the
  // queue's count of the unit's failures says which attempt a call is.
  // Without one every call is a first attempt.
  void UseQueue(controller::WorkQueue& queue);

  // Bookkeeping, for tests. HasLock: the unit was seen and its removal has
  // not finished.
  bool HasJobs(const std::string& name);
  bool HasLock(const std::string& name);

 private:
  controller::Result ReconcileUnit(const controller::Context& ctx, const std::string& name);
  void StopJobs(const std::string& name);
  // The installation step and what the call answers; a step that failed
  // (or was stopped) ends the call at once, before the job bookkeeping.
  struct InstallStep {
    controller::Result result;
    bool ends_call = false;
  };
  InstallStep InstallOrUpgrade(const controller::Context& ctx, const std::string& name,
                               operations::ControllerHandler& handler);

  operations::Dependencies ops_;
  const JobsFactory jobs_;
  const domainobj::config::EdgeUnit eu_cfg_;
  std::unique_ptr<installer::types::Record> own_record_;  // when none was given
  controller::WorkQueue* queue_ = nullptr;

  // Touched only by the single reconcile worker.
  std::map<std::string, job::EdgeUnitJobs> jobsmap_;
  std::set<std::string> tracked_;
};

}  // namespace vorn::stewel::edgeunit
