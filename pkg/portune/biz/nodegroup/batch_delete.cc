/*
 * Runs a batch delete by turning each entry into a task request, letting the batch task runner
 * call the given single delete on it, and folding the results into one response. A failed entry
 * travels as data inside its own result, so the call itself still returns OK; only a refusal by
 * the runner becomes an error of the call.
 */
#include "pkg/portune/biz/nodegroup/batch_delete.h"

#include <any>

#include "absl/strings/str_cat.h"
#include "pkg/portune/biz/batchtask/audit.h"
#include "pkg/portune/biz/batchtask/results.h"
#include "pkg/portune/biz/batchtask/task.h"
#include "pkg/utils/grpc/status_text.h"

namespace vorn::portune::biz::nodegroup {
namespace {

constexpr int64_t kEntriesPerSegment = 10;

}  // namespace

absl::Status BatchDelete(const domainobj::keys::CallContext& ctx, const common::BatchResourceRequest& req,
                         const BatchAuditTarget& target, const EntryDelete& entry_delete,
                         common::BatchResourceResponse& resp) {
  // Comes before the runner is asked, so a batch it then refuses has been through the audit call
  // as well.
  batchtask::Audit(ctx, {.request = &req,
                         .resource_type = target.resource,
                         .api_group = target.api_group,
                         .api_version = target.api_version,
                         .verb = "BatchDelete"});
  batchtask::Task task;
  task.task_requests.emplace();
  for (const auto& entry : req.datalist()) task.task_requests->push_back({entry.id(), entry});
  task.segment_size = kEntriesPerSegment;
  domainobj::keys::CallContext entry_ctx = ctx;
  if (entry_ctx.reach) entry_ctx.reach->workspace_id = 0;
  // Captures locals by reference, so it must not run once this function has returned.
  task.do_func = [&](const batchtask::TaskRequest& r) {
    // The cast must name the exact type stored above, a DataSpec, or it throws std::bad_any_cast.
    const auto& entry = std::any_cast<const common::DataSpec&>(r.data);
    absl::Status st = entry_delete(entry_ctx, entry);
    // The entry's text is the whole status, as a caller of the single delete reads it.
    if (!st.ok()) st = absl::Status(st.code(), utils::grpc::StatusText(st));
    return batchtask::TaskResponse{.id = entry.id(), .error = st};
  };
  auto results = task.ExecuteTask();
  if (!results.ok()) {
    return absl::InternalError(absl::StrCat("batchtask executeTask: ", results.status().message()));
  }
  resp = batchtask::GetBatchResourceResults(*results);
  return absl::OkStatus();
}

}  // namespace vorn::portune::biz::nodegroup
