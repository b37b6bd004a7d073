/*
 * Turns a batch request into one task per item, runs them and folds the outcomes into the
 * response. Audit is called before the first item runs. An item's own failure travels inside its
 * TaskResponse, so an OK return says that the batch was carried out, not that the items are gone.
 */
#include "pkg/portune/biz/device/batch_delete.h"

#include "absl/strings/str_cat.h"
#include "pkg/domainobj/access/call_reach.h"
#include "pkg/portune/biz/device/device_object.h"
#include "pkg/portune/biz/batchtask/audit.h"
#include "pkg/portune/biz/batchtask/results.h"
#include "pkg/portune/biz/batchtask/task.h"
#include "pkg/utils/grpc/status_text.h"

namespace vorn::portune::biz::device {
namespace {

constexpr int64_t kBatchSegmentSize = 10;

}  // namespace

absl::Status BatchDelete(CallContext& ctx, domainobj::access::ResourceSource& source,
                         const common::BatchResourceRequest& req, const BatchDeleteTarget& target,
                         const ItemDelete& item_delete, common::BatchResourceResponse& resp) {
  batchtask::Audit(ctx, {.request = &req,
                         .resource_type = target.resource_type,
                         .api_group = kDeviceGroup,
                         .api_version = target.version,
                         .verb = "BatchDelete"});
  batchtask::Task task;
  task.task_requests.emplace();
  for (const auto& item : req.datalist()) task.task_requests->push_back({item.id(), item});
  task.segment_size = kBatchSegmentSize;
  // Captures this call's locals and arguments by reference, so the function must not be kept
  // beyond BatchDelete. The any_cast needs exactly the DataSpec stored above and throws on another
  // type.
  task.do_func = [&](const batchtask::TaskRequest& r) {
    const auto& item = std::any_cast<const common::DataSpec&>(r.data);
    absl::Status st = domainobj::access::CheckCallReach(ctx, source, req.cluster(), item.namespace_());
    // A refused item never reaches item_delete, and its refusal is the status reported.
    if (st.ok()) st = item_delete(ctx, item.namespace_(), item.id());
    // The item's text is the whole status, as a caller of the single delete sees it.
    if (!st.ok()) st = absl::Status(st.code(), utils::grpc::StatusText(st));
    return batchtask::TaskResponse{.id = item.id(), .error = st};
  };
  auto results = task.ExecuteTask();
  if (!results.ok()) {
    // On this path resp keeps whatever the caller had in it.
    return absl::InternalError(absl::StrCat("batchtask executeTask: ", std::string(results.status().message())));
  }
  resp = batchtask::GetBatchResourceResults(*results);
  return absl::OkStatus();
}

}  // namespace vorn::portune::biz::device
