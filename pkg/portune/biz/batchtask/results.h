#pragma once

#include <vector>

#include "common/v1alpha1/batchresource.pb.h"
#include "pkg/portune/biz/batchtask/task.h"

namespace vorn::portune::biz::batchtask {

// The answer of a batch delete: the counts, and the failed items in
// response order (successful items are not listed).
vorn::io::api::common::v1alpha1::BatchResourceResponse GetBatchResourceResults(
    const std::vector<TaskResponse>& responses);

}  // namespace vorn::portune::biz::batchtask
