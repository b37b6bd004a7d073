#include "pkg/portune/biz/device/batch_delete.h"

#include "absl/strings/str_cat.h"
#include "pkg/portune/biz/device/device_object.h"
#include "pkg/portune/biz/batchtask/audit.h"
#include "pkg/portune/biz/batchtask/results.h"
#include "pkg/portune/biz/batchtask/task.h"
#include "pkg/utils/grpc/status_text.h"

namespace vorn::portune::biz::device {
namespace {

constexpr int64_t kBatchSegmentSize = 10;

}  // namespace

absl::Status BatchDelete(CallContext& ctx, const common::BatchResourceRequest& req, const BatchDeleteTarget& target,
                         const ItemDelete& item_delete, common::BatchResourceResponse& resp) {
  batchtask::Audit(ctx, {.Request = &req,
                         .ResourceType = target.resource_type,
                         .APIGroup = kDeviceGroup,
                         .APIVersion = target.version,
                         .Verb = "BatchDelete"});
  batchtask::Task task;
  task.TaskRequests.emplace();
  for (const auto& item : req.datalist()) task.TaskRequests->push_back({item.id(), item});
  task.SegmentSize = kBatchSegmentSize;
  task.DoFunc = [&](const batchtask::TaskRequest& r) {
    const auto& item = std::any_cast<const common::DataSpec&>(r.Data);
    absl::Status st = item_delete(ctx, item.namespace_(), item.id());
    // The item's text is the whole status, as a caller of the single delete sees it.
    if (!st.ok()) st = absl::Status(st.code(), utils::grpc::StatusText(st));
    return batchtask::TaskResponse{.ID = item.id(), .Error = st};
  };
  auto results = task.ExecuteTask();
  if (!results.ok()) {
    return absl::InternalError(absl::StrCat("batchtask executeTask: ", std::string(results.status().message())));
  }
  resp = batchtask::GetBatchResourceResults(*results);
  return absl::OkStatus();
}

}  // namespace vorn::portune::biz::device
