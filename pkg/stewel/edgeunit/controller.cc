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

Result RetryAfter(std::chrono::nanoseconds d) { return Result{.requeue_after = d}; }

}  // namespace

Controller::Controller(operations::Dependencies ops, JobsFactory jobs, domainobj::config::EdgeUnit eu_cfg)
    : ops_(std::move(ops)), jobs_(std::move(jobs)), eu_cfg_(std::move(eu_cfg)) {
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
  auto c = mgr.NewController("edgeunit", std::move(reconciler));
  if (!c.ok()) return c.status();
  self.UseQueue((*c)->Queue());
  return (*c)->Watch(std::move(informer));
}

void Controller::UseQueue(controller::WorkQueue& queue) {
  queue.SetBackOff(operations::InstallRetryBackOff);
  queue_ = &queue;
}

operations::InstallAttempts Controller::InstallAttemptsOf(const std::string& name) {
  if (queue_ == nullptr) return {};
  return {.failed = queue_->NumRequeues(name), .backing_off = queue_->IsWaiting(name)};
}

bool Controller::HasJobs(const std::string& name) { return jobsmap_.count(name) > 0; }

bool Controller::HasLock(const std::string& name) { return tracked_.count(name) > 0; }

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

Result Controller::ReconcileUnit(const controller::Context& ctx, const std::string& name) {
  auto eu = ops_.client->Get(ctx.Kube(), name);
  if (!eu.ok()) {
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

  if (handler.NoFinalizer()) {
    if (auto st = handler.AddFinalizer(); !st.ok()) {
      ctx.logger.Error(st, "failed to add finalizer for the edgeunit");
      return RetryAfter(kRequeueTime);
    }
  } else if (!handler.IsDeleted() && handler.IsInited()) {
    const auto attempts = InstallAttemptsOf(name);
    auto r = handler.InstallOrUpgrade(attempts);
    if (!r.ok()) {
      ctx.logger.Error(r.status(), "failed to install or upgrade edgeunit");
      // A round's last attempt starts the failure pause even when its status
      // could not be written.
      if (attempts.Number() == operations::kInstallRetryTimes) return Result{.requeue = true};
      return RetryAfter(kRequeueTime);
    }
    result.requeue = r->retry;
  } else if (!handler.IsDeleted()) {
    if (auto st = handler.PostInit(); !st.ok()) {
      ctx.logger.Error(st, "failed to post init edgeunit");
      return RetryAfter(kRequeueTime);
    }
  } else {
    if (auto st = handler.PostDelete(); !st.ok()) {
      ctx.logger.Error(st, "failed to post delete edgeunit");
      return RetryAfter(kDeleteRequeueTime);
    }
    remove_jobs = true;
  }

  if (remove_jobs) {
    StopJobs(name);
    // The first removal pass only marks the unit; the second removes it.
    if (eu->status.phase == v1beta1::kEdgeUnitTerminated) tracked_.erase(name);
  } else if (!jobsmap_.count(name) && jobs_) {
    auto jobs = jobs_(ctx.logger, name);
    jobs.StartAll();
    jobsmap_.emplace(name, std::move(jobs));
  }
  return result;
}

}  // namespace vorn::stewel::edgeunit
