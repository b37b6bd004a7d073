/*
 * Condenses per-item responses into success and failure counts plus a list of failures.
 */
#include "pkg/portune/biz/batchtask/results.h"

namespace vorn::portune::biz::batchtask {

vorn::io::api::common::v1alpha1::BatchResourceResponse GetBatchResourceResults(
    const std::vector<TaskResponse>& responses) {
  vorn::io::api::common::v1alpha1::BatchResourceResponse out;
  int32_t failed = 0;
  for (const auto& response : responses) {
    // Successes are only counted: five responses with two errors give successnum 3, failnum 2 and
    // two listed results.
    if (response.error.ok()) continue;
    auto* result = out.add_taskresults();
    result->set_id(response.id);
    result->set_errmsg(std::string(response.error.message()));
    result->set_status(false);
    ++failed;
  }
  out.set_successnum(static_cast<int32_t>(responses.size()) - failed);
  out.set_failnum(failed);
  return out;
}

}  // namespace vorn::portune::biz::batchtask
