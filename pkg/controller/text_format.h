// The Prometheus text exposition format (version 0.0.4), written as the Go
// clients that dashboards are drawn against write it: numbers in their
// shortest form that reads back to the same value, families in the order
// given, series of a family ordered by their labels, families without a
// series left out.
#pragma once

#include <string>
#include <vector>

#include "prometheus/metric_family.h"

namespace vorn::controller {

// The shortest digits that read back to `value`, in positional form for
// exponents -4 to 5 and as "d.dde±XX" otherwise; "+Inf", "-Inf", "NaN".
std::string FormatSampleValue(double value);

std::string TextFormat(const std::vector<prometheus::MetricFamily>& families);

}  // namespace vorn::controller
