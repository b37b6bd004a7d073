/*
 * Holds one process-wide metrics sink in an atomic shared pointer, so a caller's loaded copy stays
 * alive even if another thread replaces the sink.
 */
#include "pkg/kubeclient/client/request_metrics.h"

#include <atomic>

namespace vorn::kubeclient::inline client {
namespace {

std::atomic<std::shared_ptr<RequestMetrics>>& Sink() {
  static std::atomic<std::shared_ptr<RequestMetrics>> sink;
  return sink;
}

}  // namespace

void SetRequestMetrics(std::shared_ptr<RequestMetrics> metrics) { Sink().store(std::move(metrics)); }

std::shared_ptr<RequestMetrics> CurrentRequestMetrics() { return Sink().load(); }

}  // namespace vorn::kubeclient::client
