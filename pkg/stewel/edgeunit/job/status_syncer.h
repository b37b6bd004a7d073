// Every 30 s: observes the unit's member cluster and writes phase,
// availability conditions, counters and add-ons into the unit's status.
#pragma once

#include <string>

#include "pkg/stewel/edgeunit/job/job.h"

namespace vorn::stewel::edgeunit::job {

class StatusSyncerJob final : public TickerJob {
 public:
  StatusSyncerJob(std::string edgeunit_name, JobDependencies deps, std::chrono::nanoseconds interval,
                  controller::Logger logger);
  ~StatusSyncerJob() override { StopAndJoin(); }

  // One pass; runs on the job's task.
  void SyncStatus(std::stop_token stop);

 protected:
  void Pass(std::stop_token stop) override { SyncStatus(stop); }

 private:
  const std::string edgeunit_name_;
  const JobDependencies deps_;
  const controller::Logger logger_;
};

}  // namespace vorn::stewel::edgeunit::job
