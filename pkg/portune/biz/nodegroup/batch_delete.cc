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
  batchtask::Audit(ctx, {.Request = &req,
                         .ResourceType = target.resource,
                         .APIGroup = target.api_group,
                         .APIVersion = target.api_version,
                         .Verb = "BatchDelete"});
  batchtask::Task task;
  task.TaskRequests.emplace();
  for (const auto& entry : req.datalist()) task.TaskRequests->push_back({entry.id(), entry});
  task.SegmentSize = kEntriesPerSegment;
  task.DoFunc = [&](const batchtask::TaskRequest& r) {
    const auto& entry = std::any_cast<const common::DataSpec&>(r.Data);
    absl::Status st = entry_delete(ctx, entry);
    // The entry's text is the whole status, as a caller of the single delete reads it.
    if (!st.ok()) st = absl::Status(st.code(), utils::grpc::StatusText(st));
    return batchtask::TaskResponse{.ID = entry.id(), .Error = st};
  };
  auto results = task.ExecuteTask();
  if (!results.ok()) {
    return absl::InternalError(absl::StrCat("batchtask executeTask: ", results.status().message()));
  }
  resp = batchtask::GetBatchResourceResults(*results);
  return absl::OkStatus();
}

}  // namespace vorn::portune::biz::nodegroup
