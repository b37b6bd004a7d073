#include "pkg/portune/biz/nodegroup/batch_delete.h"

#include <any>

#include "absl/strings/str_cat.h"
#include "pkg/utils/batchtask/audit.h"
#include "pkg/utils/batchtask/results.h"
#include "pkg/utils/batchtask/task.h"
#include "pkg/utils/grpc/status_text.h"

namespace vorn::portune::biz::nodegroup {
namespace {

constexpr int64_t kEntriesPerSegment = 10;

}  // namespace

absl::Status BatchDelete(const domainobj::keys::CallContext& ctx, const common::BatchResourceRequest& req,
                         const BatchAuditTarget& target, const EntryDelete& entry_delete,
                         common::BatchResourceResponse& resp) {
  utils::batchtask::Audit(ctx, {.Request = &req,
                                .ResourceType = target.resource,
                                .APIGroup = target.api_group,
                                .APIVersion = target.api_version,
                                .Verb = "BatchDelete"});
  utils::batchtask::Task task;
  task.TaskRequests.emplace();
  for (const auto& entry : req.datalist()) task.TaskRequests->push_back({entry.id(), entry});
  task.SegmentSize = kEntriesPerSegment;
  task.DoFunc = [&](const utils::batchtask::TaskRequest& r) {
    const auto& entry = std::any_cast<const common::DataSpec&>(r.Data);
    absl::Status st = entry_delete(ctx, entry);
    // The entry's text is the whole status, as a caller of the single delete reads it.
    if (!st.ok()) st = absl::Status(st.code(), utils::grpc::StatusText(st));
    return utils::batchtask::TaskResponse{.ID = entry.id(), .Error = st};
  };
  auto results = task.ExecuteTask();
  if (!results.ok()) {
    return absl::InternalError(absl::StrCat("batchtask executeTask: ", results.status().message()));
  }
  resp = utils::batchtask::GetBatchResourceResults(*results);
  return absl::OkStatus();
}

}  // namespace vorn::portune::biz::nodegroup
