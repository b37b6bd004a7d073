/*
 * Builds the background jobs of a unit and supplies the timer loop they share. Start launches one
 * thread that sleeps until each tick and calls Pass, and a single stop source ends both the sleep
 * and the pass.
 */
#include "pkg/stewel/edgeunit/job/job.h"

#include "pkg/stewel/edgeunit/job/helm_collator.h"
#include "pkg/stewel/edgeunit/job/status_syncer.h"

namespace vorn::stewel::edgeunit::job {

void EdgeUnitJobs::StartAll() {
  for (const auto& j : items) j->Start();
}

void EdgeUnitJobs::StopAll() {
  for (const auto& j : items) j->Stop();
}

EdgeUnitJobs NewEdgeUnitJobs(const controller::Logger& logger, const std::string& name,
                             const JobDependencies& deps) {
  logger.V(3, "register edgeunit jobs[StatusSyncerJob, HelmCollatorJob]");
  EdgeUnitJobs jobs;
  jobs.items.push_back(std::make_shared<StatusSyncerJob>(name, deps, deps.status_sync_interval, logger));
  jobs.items.push_back(std::make_shared<HelmCollatorJob>(name, deps, deps.helm_collator_interval, logger));
  return jobs;
}

TickerJob::TickerJob(std::shared_ptr<Clock> clock, std::chrono::nanoseconds interval)
    : clock_(clock ? std::move(clock) : kubeclient::RealClock()), interval_(interval) {}

TickerJob::~TickerJob() { StopAndJoin(); }

void TickerJob::Start() {
  // A second Start does nothing, and neither does a Start after Stop, since a stop request cannot
  // be taken back.
  if (task_.joinable() || stop_.stop_requested()) return;
  auto token = stop_.get_token();
  task_ = std::jthread([this, token] {
    auto next = clock_->Now() + interval_;
    while (clock_->SleepUntil(next, token)) {
      if (token.stop_requested()) break;
      Pass(token);
      const auto now = clock_->Now();
      // Ticks stay on the original grid: with a 30 s interval, a pass begun at 30 s and ended at
      // 95 s moves next through 60 and 90 to 120.
      next += interval_;
      while (next <= now) next += interval_;
    }
  });
}

void TickerJob::Stop() { stop_.request_stop(); }

void TickerJob::StopAndJoin() {
  stop_.request_stop();
  // A thread cannot join itself, so when the last owner lets go on the job's own task the thread
  // is detached instead.
  if (task_.joinable() && task_.get_id() != std::this_thread::get_id()) task_.join();
  if (task_.joinable()) task_.detach();
}

}  // namespace vorn::stewel::edgeunit::job
