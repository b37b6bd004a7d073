/*
 * Performs one status pass for a unit: reads it, lets the handlers observe the member cluster, and
 * patches the status when something changed. The handlers are built anew for each pass because
 * they keep their findings in members. A failed lookup, handler or patch is only logged, and the
 * next tick tries again; a unit that is gone ends the job.
 */
#include "pkg/stewel/edgeunit/job/status_syncer.h"

#include "pkg/kubeclient/machinery/status.h"
#include "pkg/stewel/edgeunit/job/edgeunitstatushandler/handler.h"

namespace vorn::stewel::edgeunit::job {

namespace v1beta1 = ::vorn::api::crds::core::v1beta1;
namespace handler = edgeunitstatushandler;

StatusSyncerJob::StatusSyncerJob(std::string edgeunit_name, JobDependencies deps, std::chrono::nanoseconds interval,
                                 controller::Logger logger)
    : TickerJob(deps.clock, interval),
      edgeunit_name_(std::move(edgeunit_name)),
      deps_(std::move(deps)),
      logger_(std::move(logger)) {}

void StatusSyncerJob::SyncStatus(std::stop_token stop) {
  const kubeclient::Context kctx{stop, std::nullopt};
  // A pass cut short by the job's stop failed nothing.
  auto failed = [&](const absl::Status& st, std::string_view msg) {
    if (!stop.stop_requested()) logger_.Error(st, msg);
  };
  auto eu = deps_.client->Get(kctx, edgeunit_name_);
  if (!eu.ok()) {
    if (kubeclient::IsApiNotFound(eu.status())) {
      logger_.Info("not found edgeunit, stop the timer");
      Stop();
      return;
    }
    failed(eu.status(), "failed to get edgeunit");
    return;
  }
  // Removal of the components begins once this phase is set, so missing workloads must not turn
  // the unit Failed again.
  if (eu->status.phase == v1beta1::kEdgeUnitTerminated) {
    logger_.Info("the edgeunit is terminated, ignore synchronization status");
    return;
  }
  const controller::Context ctx{stop, logger_};
  // The handlers' results go into the copy; eu stays as read, because the patch is made from the
  // difference between the two.
  v1beta1::EdgeUnit copy = *eu;
  auto now = deps_.now ? deps_.now : [] { return kubeclient::Time::Now(); };
  handler::Handlers handlers;
  handlers.push_back(handler::NewComponentsAsyncHandler(deps_.quarn, now));
  handlers.push_back(handler::NewStatisticAsyncHandler(deps_.quarn));
  handlers.push_back(handler::NewAddonsAsyncHandler(deps_.quarn));
  auto modified = handler::ForkJoin(ctx, handlers, copy);
  // One failing handler discards the findings of the others too, so a half-observed status is
  // never written.
  if (!modified.ok()) {
    failed(modified.status(), "failed to handle synchronization status");
    return;
  }
  if (!*modified) return;
  if (auto st = deps_.client->PatchStatus(kctx, *eu, copy); !st.ok()) {
    failed(st, "failed to update the edgeunit status");
  }
}

}  // namespace vorn::stewel::edgeunit::job
