// Every 30 minutes: deletes the finished Helm-operation jobs that the
// container-management service leaves in the unit's member cluster, in the
// namespaces where stewel installs its releases.
#pragma once

#include <string>

#include "pkg/stewel/edgeunit/job/job.h"

namespace vorn::stewel::edgeunit::job {

inline constexpr int32_t kListJobPage = 1;       // listJobPage
inline constexpr int32_t kListJobPageSize = 30;

class HelmCollatorJob final : public TickerJob {
 public:
  HelmCollatorJob(std::string edgeunit_name, JobDependencies deps, std::chrono::nanoseconds interval,
                  controller::Logger logger);
  ~HelmCollatorJob() override { StopAndJoin(); }

  // One pass over every job of the member cluster, oldest first.
  absl::Status RemoveHelmOperateJob(std::stop_token stop);

 protected:
  void Pass(std::stop_token stop) override;

 private:
  const std::string edgeunit_name_;
  const JobDependencies deps_;
  const controller::Logger logger_;
};

}  // namespace vorn::stewel::edgeunit::job
