/*
 * Turns each requested id into one task request and lets the batch runner call the delete function
 * on them. A failed item is reported in its own response entry; only a failure of the runner
 * itself becomes the returned status, and `resp` is then left as it was.
 */
#include "pkg/portune/biz/nodetask/batch_delete.h"

#include "absl/strings/str_cat.h"
#include "pkg/portune/biz/nodetask/job_resources.h"
#include "pkg/portune/biz/batchtask/audit.h"
#include "pkg/portune/biz/batchtask/results.h"
#include "pkg/portune/biz/batchtask/task.h"
#include "pkg/utils/grpc/status_text.h"

namespace vorn::portune::biz::nodetask {
namespace {

constexpr int64_t kBatchSegmentSize = 10;

}  // namespace

absl::Status RunBatchDelete(const domainobj::keys::CallContext& ctx,
                            const ::vorn::io::api::common::v1alpha1::BatchResourceRequest& req,
                            const BatchDeleteTarget& target, const ItemDelete& item_delete,
                            ::vorn::io::api::common::v1alpha1::BatchResourceResponse& resp) {
  batchtask::Audit(ctx, {.request = &req,
                         .resource_type = target.resource,
                         .api_group = std::string(kNodeTaskGroup),
                         .api_version = std::string(kNodeTaskVersion),
                         .verb = "BatchDelete"});
  batchtask::Task task;
  task.task_requests.emplace();
  task.task_requests->reserve(req.datalist_size());
  for (const auto& item : req.datalist()) task.task_requests->push_back({.id = item.id(), .data = {}});
  task.segment_size = kBatchSegmentSize;
  // Captures by reference, so the function is valid only while this call runs.
  task.do_func = [&](const batchtask::TaskRequest& r) {
    // Each item gets its own copy, since the delete function takes a mutable context and items run
    // in parallel.
    domainobj::keys::CallContext item_ctx = ctx;
    absl::Status st = item_delete(item_ctx, r.id);
    // The code is kept while the message becomes the full rpc text, which the batch answer then
    // carries.
    if (!st.ok()) st = absl::Status(st.code(), utils::grpc::StatusText(st));
    return batchtask::TaskResponse{.id = r.id, .error = st, .data = {}};
  };
  auto results = task.ExecuteTask();
  if (!results.ok()) {
    return absl::InternalError(
        absl::StrCat("failed to execute the ", target.batch_word, " batchdelete, err: ", results.status().message()));
  }
  resp = batchtask::GetBatchResourceResults(*results);
  return absl::OkStatus();
}

}  // namespace vorn::portune::biz::nodetask
