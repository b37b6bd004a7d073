// The process_* series: CPU time, memory, file descriptors and start time of
// this process, read from /proc each time they are collected.
#pragma once

#include <vector>

#include "prometheus/collectable.h"
#include "prometheus/metric_family.h"

namespace vorn::controller {

class ProcessMetrics final : public prometheus::Collectable {
 public:
  // Families whose source cannot be read are left out.
  std::vector<prometheus::MetricFamily> Collect() const override;
};

}  // namespace vorn::controller
