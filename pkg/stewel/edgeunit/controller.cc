/*
 * Takes a unit one step further per call and tells the work queue whether and when to call again.
 * Reconcile guards ReconcileUnit against exceptions; ReconcileUnit reads the unit, lets a
 * ControllerHandler carry out the due step, then starts or stops the unit's jobs. Most progress
 * comes from events: a step's own write changes the object, and that update enqueues the next
 * call. Installation attempts are counted by the queue, not here, so the kind of Result returned
 * decides whether that count survives.
 */
#include "pkg/stewel/edgeunit/controller.h"

#include <exception>
#include <sstream>
#include <typeinfo>

#include <boost/stacktrace.hpp>

#include "pkg/kubeclient/machinery/status.h"

namespace vorn::stewel::edgeunit {
namespace {

namespace v1beta1 = ::vorn::api::crds::core::v1beta1;
using controller::Result;

// A fixed delay, outside the rate limiter. In the worker loop the test models, such an answer also
// resets the queue's failure count, while requeue adds to it.
Result RetryAfter(std::chrono::nanoseconds d) { return Result{.requeue_after = d}; }

// A step that failed while stewel stops was cut short by the stop, not
// failed: it is said once, and the unit is reconciled at the next start.
bool Stopped(const controller::Context& ctx) {
  if (!ctx.stop.stop_requested()) return false;
  ctx.logger.Info("stopped with stewel, the edgeunit is reconciled again at the next start");
  return true;
}

}  // namespace

Controller::Controller(operations::Dependencies ops, JobsFactory jobs, domainobj::config::EdgeUnit eu_cfg)
    : ops_(std::move(ops)), jobs_(std::move(jobs)), eu_cfg_(std::move(eu_cfg)) {
  // With no record given, the controller owns one, so later steps can use ops_.record without a
  // null check.
  if (ops_.record == nullptr) {
    own_record_ = std::make_unique<installer::types::Record>();
    ops_.record = own_record_.get();
  }
}

Controller::~Controller() {
  for (auto& [name, jobs] : jobsmap_) jobs.StopAll();
}

absl::Status Controller::SetupWithManager(const controller::Context& ctx, controller::Manager& mgr,
                                          std::shared_ptr<Controller> reconciler,
                                          std::shared_ptr<kubeclient::SharedIndexInformer> informer) {
  ctx.logger.WithName("edgeunit").Info("setup edgeunit manager");
  Controller& self = *reconciler;
  auto c = mgr.NewController("edgeunit", std::move(reconciler), InstallRateLimiter());
  if (!c.ok()) return c.status();
  // The queue is set before Watch brings in units; without it a failing installation would count
  // as attempt 1 each time and never reach the recording one.
  self.UseQueue((*c)->Queue());
  return (*c)->Watch(std::move(informer));
}

std::shared_ptr<controller::RateLimiter> InstallRateLimiter() {
  // Three attempts have two gaps between them, hence the minus one: attempts fall at 0, 5 and 10
  // s, then at 40 s, 70 s and so on.
  return std::make_shared<controller::FastSlowRateLimiter>(kInstallRetryDelay, kInstallFailureRetryInterval,
                                                           kInstallRetryTimes - 1);
}

void Controller::UseQueue(controller::WorkQueue& queue) { queue_ = &queue; }

bool Controller::HasJobs(const std::string& name) { return jobsmap_.count(name) > 0; }

bool Controller::HasLock(const std::string& name) { return tracked_.count(name) > 0; }

// Does nothing for a name without jobs, as on the second removal pass, when the first has already
// stopped them.
void Controller::StopJobs(const std::string& name) {
  if (auto it = jobsmap_.find(name); it != jobsmap_.end()) {
    it->second.StopAll();
    jobsmap_.erase(it);
  }
}

absl::StatusOr<Result> Controller::Reconcile(const controller::Context& ctx,
                                             const controller::Request& req) {
  const controller::Context c{ctx.stop,
                              ctx.logger.WithName("edgeunit").WithValues({{"edgeunit_name", req.name}})};
  c.logger.V(2, "reconciling the edgeunit");
  // A throw must not escape to the worker. It becomes a retry after 30 s and skips the job
  // bookkeeping, so jobs already running stay.
  try {
    return ReconcileUnit(c, req.name);
  } catch (const std::exception& e) {
    std::ostringstream stack;
    stack << boost::stacktrace::stacktrace();
    c.logger.Error(absl::InternalError(e.what()), "reconcile panic an error", {{"stack", stack.str()}});
  } catch (...) {
    c.logger.Error(absl::OkStatus(), "reconcile panic an error", {{"more", "non-exception value thrown"}});
  }
  return RetryAfter(kRequeueTime);
}

Controller::InstallStep Controller::InstallOrUpgrade(const controller::Context& ctx, const std::string& name,
                                                     operations::ControllerHandler& handler) {
  // With 2 failures counted this is attempt 3, the first to record a failure; with 3 or more, each
  // further attempt records too.
  const int failed = queue_ ? queue_->NumRequeues(name) : 0;
  // Status events while the queue holds the unit back start nothing.
  if (failed > 0 && queue_->IsWaiting(name)) {
    ctx.logger.V(1, "the last installation failed, wait before trying again");
    // Asking for a requeue, rather than answering zero, keeps the failure count and the pending
    // delay. The call does not end here, so missing jobs are still started.
    return {.result = Result{.requeue = true}};
  }
  const int attempt = failed + 1;
  // A failure is written only once the fast phase is over.
  const bool last = attempt >= kInstallRetryTimes;
  auto r = handler.InstallOrUpgrade(last ? operations::OnInstallFailure::kRecord : operations::OnInstallFailure::kStop);
  // An error means the pass itself broke, such as a failed NeedInstall or status write; components
  // that failed to install come back in r->failures instead.
  if (!r.ok()) {
    if (Stopped(ctx)) return {.ends_call = true};
    ctx.logger.Error(r.status(), "failed to install or upgrade edgeunit");
    // A last attempt keeps the slow pace even when its status could not be
    // written.
    return {.result = last ? Result{.requeue = true} : RetryAfter(kRequeueTime), .ends_call = true};
  }
  if (r->failures.empty()) return {};
  if (Stopped(ctx)) return {.ends_call = true};
  for (const auto& f : r->failures) {
    ctx.logger.Error(f.error, "failed to install the component",
                     {{"component", f.component}, {"attempt", std::to_string(attempt)}});
  }
  // The rate limiter picks the delay. ends_call stays false, so the unit gets its jobs even while
  // a component fails to install.
  return {.result = Result{.requeue = true}};
}

Result Controller::ReconcileUnit(const controller::Context& ctx, const std::string& name) {
  auto eu = ops_.client->Get(ctx.Kube(), name);
  if (!eu.ok()) {
    if (Stopped(ctx)) return Result{};
    if (kubeclient::IsApiNotFound(eu.status())) {
      // A unit that vanished without a removal pass leaves nothing behind, so
      // a later unit of the same name gets jobs and an installation of its own.
      StopJobs(name);
      if (auto st = ops_.record->Remove({.name = name}); !st.ok()) ctx.logger.Error(st, "failed to remove edgeunit record");
      tracked_.erase(name);
      return Result{};
    }
    ctx.logger.Error(eu.status(), "failed to get the edgeunit");
    return RetryAfter(kRequeueTime);
  }
  tracked_.insert(name);
  operations::ControllerHandler handler(ctx, ops_, *eu, eu_cfg_);
  bool remove_jobs = false;
  Result result;

  // The finalizer comes before any installation: with it in place, a deleted object stays in the
  // API until the removal steps have run and dropped it.
  if (handler.NoFinalizer()) {
    if (auto st = handler.AddFinalizer(); !st.ok()) {
      if (Stopped(ctx)) return Result{};
      ctx.logger.Error(st, "failed to add finalizer for the edgeunit");
      return RetryAfter(kRequeueTime);
    }
  } else if (!handler.IsDeleted() && handler.IsInited()) {
    auto step = InstallOrUpgrade(ctx, name, handler);
    if (step.ends_call) return step.result;
    result = step.result;
  } else if (!handler.IsDeleted()) {
    if (auto st = handler.PostInit(); !st.ok()) {
      if (Stopped(ctx)) return Result{};
      ctx.logger.Error(st, "failed to post init edgeunit");
      return RetryAfter(kRequeueTime);
    }
  } else {
    // A failure returns before remove_jobs is set, so the jobs keep running until a removal pass
    // has succeeded.
    if (auto st = handler.PostDelete(); !st.ok()) {
      if (Stopped(ctx)) return Result{};
      ctx.logger.Error(st, "failed to post delete edgeunit");
      return RetryAfter(kDeleteRequeueTime);
    }
    remove_jobs = true;
  }

  if (remove_jobs) {
    // The phase tested next is the one read at the start of this call, so the pass that writes
    // Terminated still keeps the name in tracked_.
    StopJobs(name);
    // The first removal pass only marks the unit; the second removes it.
    if (eu->status.phase == v1beta1::kEdgeUnitTerminated) tracked_.erase(name);
  } else if (!jobsmap_.count(name) && jobs_) {
    // Reached after any successful step of a living unit, including the first call after a
    // restart, when the map is empty. The map entry prevents a second set of jobs for the same
    // name.
    auto jobs = jobs_(ctx.logger, name);
    jobs.StartAll();
    jobsmap_.emplace(name, std::move(jobs));
  }
  return result;
}

}  // namespace vorn::stewel::edgeunit
