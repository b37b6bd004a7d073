/*
 * Runs one delete function over a batch by wrapping each item in a task request, then folds the
 * responses into counts and failures. The audit entry is set first, so it also covers a batch that
 * the runner then refuses.
 */
#include "pkg/portune/biz/batchtask/batch_delete.h"

#include <any>

#include "absl/strings/str_cat.h"
#include "pkg/portune/biz/batchtask/audit.h"
#include "pkg/portune/biz/batchtask/results.h"
#include "pkg/portune/biz/batchtask/task.h"
#include "pkg/utils/grpc/status_text.h"

namespace vorn::portune::biz::batchtask {
namespace {

namespace common = ::vorn::io::api::common::v1alpha1;

// With the runner's limit of 100 segments this allows 1,000 items; 1,001 would need 101 segments.
constexpr int64_t kItemsPerSegment = 10;

}  // namespace

absl::Status BatchDelete(const domainobj::keys::CallContext& ctx, const common::BatchResourceRequest& req,
                         const BatchDeleteTarget& target, const ItemDelete& item_delete,
                         common::BatchResourceResponse& resp) {
  Audit(ctx, {.request = &req,
              .resource_type = target.resource,
              .api_group = target.api_group,
              .api_version = target.api_version,
              .verb = "BatchDelete"});
  Task task;
  // An empty batch must be an empty list, not an unset one, which the runner refuses.
  task.task_requests.emplace();
  task.task_requests->reserve(req.datalist_size());
  // Stores pointers into `req`, valid because ExecuteTask joins its workers before returning.
  for (const auto& item : req.datalist()) task.task_requests->push_back({item.id(), &item});
  task.segment_size = kItemsPerSegment;
  task.do_func = [&](const TaskRequest& r) {
    // The cast must name exactly the pointer type stored above, or it throws.
    const common::DataSpec& item = *std::any_cast<const common::DataSpec*>(r.data);
    absl::Status st = item_delete(ctx, item);
    // The item's text is the whole status, as a caller of the single delete reads it.
    if (!st.ok()) st = absl::Status(st.code(), utils::grpc::StatusText(st));
    return TaskResponse{.id = item.id(), .error = st};
  };
  auto results = task.ExecuteTask();
  // Failed items do not lead here; they are reported in `resp`.
  if (!results.ok()) return absl::InternalError(absl::StrCat(target.refused, results.status().message()));
  resp = GetBatchResourceResults(*results);
  return absl::OkStatus();
}

}  // namespace vorn::portune::biz::batchtask
