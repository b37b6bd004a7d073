/*
 * Derives a unit's phase and availability conditions from whether its cloud side and its worker
 * agent are available. Handle runs both checks and keeps their statuses; SetEdgeUnitStatus later
 * turns these into Running or Failed plus one condition for each check. A failed check is thus a
 * result to be recorded, not an error of the handler.
 */
#include "absl/strings/str_cat.h"
#include "pkg/integration/quarn/available_helper.h"
#include "pkg/stewel/edgeunit/job/edgeunitstatushandler/handler.h"
#include "re2/re2.h"

namespace vorn::stewel::edgeunit::job::edgeunitstatushandler {
namespace {

namespace v1beta1 = ::vorn::api::crds::core::v1beta1;
namespace quarn = integration::quarn;

constexpr char kKubeedgeNamespace[] = "kubeedge";
constexpr char kVornNamespace[] = "vorn-system";

quarn::AvailableHelper InternalKubeedgeHelper(std::shared_ptr<quarn::api::AppsClient> apps) {
  return quarn::AvailableHelper{
      .deployments = {{"cloudcore", false}, {"kubeedge-controller-manager", true}},
      .daemon_sets = {{"cloud-iptables-manager", true}},
      .apps_cli = std::move(apps)};
}

// An external unit is checked for cloudcore alone; the controller manager and the iptables daemon
// set are looked for just in the internal case.
quarn::AvailableHelper ExternalKubeedgeHelper(std::shared_ptr<quarn::api::AppsClient> apps) {
  return quarn::AvailableHelper{.deployments = {{"cloudcore", false}}, .daemon_sets = {}, .apps_cli = std::move(apps)};
}

quarn::AvailableHelper WorkerAgentHelper(std::shared_ptr<quarn::api::AppsClient> apps) {
  return quarn::AvailableHelper{.deployments = {{"vorn-workeragent", false}}, .daemon_sets = {}, .apps_cli = std::move(apps)};
}

// Compiled once and shared, since building an RE2 on each call would be wasteful.
const RE2& IgnoreStatusConditionMessage() {
  static const RE2 re(kIgnoreStatusConditionMessageRegex);
  return re;
}

class ComponentsAsyncHandler final : public AsyncHandler {
 public:
  ComponentsAsyncHandler(std::shared_ptr<const quarn::Client> quarn, Now now)
      : quarn_(std::move(quarn)), now_(std::move(now)) {}

  void Handle(const Context& ctx, const EdgeUnit& unit) override {
    auto logger = ctx.logger.WithName("components-async-handler");
    const auto now = now_();
    // Leaves a fresh unit alone while it installs. Pending and created 59 seconds ago, it is
    // skipped; at 60 seconds the checks run and may mark it Failed. If either time is unset, the
    // wait does not apply.
    if (unit.status.phase == v1beta1::kEdgeUnitPending && now.value && unit.metadata.creation_timestamp.value &&
        *now.value - *unit.metadata.creation_timestamp.value < kEdgeunitInstallationWaitTime) {
      logger.V(3, "the edgeunit status is still installing, don't make any changes");
      return;
    }
    const std::string& cluster = unit.spec.cluster_ref;
    auto kubeedge = unit.spec.manage_type == v1beta1::kManageTypeExternal ? ExternalKubeedgeHelper(quarn_->apps_client)
                                                                          : InternalKubeedgeHelper(quarn_->apps_client);
    kubeedge_run_err_ = kubeedge.Available(ctx.Kube(), cluster, kKubeedgeNamespace);
    // Runs even when the first check failed, so both conditions reflect a check of their own.
    vorn_run_err_ = WorkerAgentHelper(quarn_->apps_client).Available(ctx.Kube(), cluster, kVornNamespace);
    // A healthy unit needs no write if it is already Running. In any other phase, or when a check
    // failed, the status is rewritten, so a unit that stays Failed gets fresh heartbeat times and
    // reasons on each pass that checks it.
    if (kubeedge_run_err_.ok() && vorn_run_err_.ok() && unit.status.phase == v1beta1::kEdgeUnitRunning) {
      logger.V(3, "the edgeunit status is still running, don't make any changes");
      return;
    }
    modified_ = true;
  }
  // Returning an error here would make ForkJoin stop before the Failed phase is applied, so check
  // failures travel through the status instead.
  absl::Status HandleError() const override { return absl::OkStatus(); }
  bool Modified() const override { return modified_; }

  void SetEdgeUnitStatus(const Context& ctx, EdgeUnit& unit) override {
    auto logger = ctx.logger.WithName("components-async-handler");
    const auto now = now_();
    auto& status = unit.status;
    if (!kubeedge_run_err_.ok() || !vorn_run_err_.ok()) {
      logger.V(3, "edgeunit is unavailable, update status", {{"status_to", std::string(v1beta1::kEdgeUnitFailed)}});
      // On a unit that is already Failed, other conditions, such as an installation error, must
      // survive. The two availability conditions are dropped first, or each pass would append
      // another pair. Coming from a different phase, all the old conditions go.
      if (status.phase == v1beta1::kEdgeUnitFailed) {
        // The installation conditions stay; the availability ones are renewed.
        std::vector<v1beta1::EdgeUnitCondition> kept;
        for (auto& c : status.conditions) {
          // The pattern is anchored at both ends, so a longer message that merely contains the
          // same words is kept.
          if (!RE2::PartialMatch(c.message, IgnoreStatusConditionMessage())) kept.push_back(std::move(c));
        }
        status.conditions = std::move(kept);
      } else {
        status.conditions.clear();
        status.phase = std::string(v1beta1::kEdgeUnitFailed);
      }
    } else {
      logger.V(3, "edgeunit is available, update status", {{"status_to", std::string(v1beta1::kEdgeUnitRunning)}});
      status.phase = std::string(v1beta1::kEdgeUnitRunning);
      status.conditions.clear();
    }
    // This text and the one below must keep matching kIgnoreStatusConditionMessageRegex; if either
    // is reworded alone, its old conditions are no longer filtered out and pile up.
    status.conditions.push_back(Condition(now, "Check whether the cloudcore is available.", kubeedge_run_err_));
    status.conditions.push_back(Condition(now, "Check whether the vorn-workeragent is available.", vorn_run_err_));
  }

 private:
  static v1beta1::EdgeUnitCondition Condition(const kubeclient::Time& now, const std::string& message,
                                              const absl::Status& err) {
    v1beta1::EdgeUnitCondition c;
    c.status = err.ok() ? "True" : "False";
    c.last_heartbeat_time = now;
    c.last_transition_time = now;
    c.message = message;
    // The reason stays empty for a passed check and carries the check's error text for a failed
    // one.
    if (!err.ok()) c.reason = std::string(err.message());
    return c;
  }

  std::shared_ptr<const quarn::Client> quarn_;
  Now now_;
  bool modified_ = false;
  // Both statuses start as OK and are written by Handle, so SetEdgeUnitStatus has to run after it.
  absl::Status kubeedge_run_err_;
  absl::Status vorn_run_err_;
};

}  // namespace

std::unique_ptr<AsyncHandler> NewComponentsAsyncHandler(std::shared_ptr<const quarn::Client> quarn, Now now) {
  return std::make_unique<ComponentsAsyncHandler>(std::move(quarn), std::move(now));
}

}  // namespace vorn::stewel::edgeunit::job::edgeunitstatushandler
