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
  batchtask::Audit(ctx, {.Request = &req,
                         .ResourceType = target.resource,
                         .APIGroup = std::string(kNodeTaskGroup),
                         .APIVersion = std::string(kNodeTaskVersion),
                         .Verb = "BatchDelete"});
  batchtask::Task task;
  task.TaskRequests.emplace();
  task.TaskRequests->reserve(req.datalist_size());
  for (const auto& item : req.datalist()) task.TaskRequests->push_back({.ID = item.id(), .Data = {}});
  task.SegmentSize = kBatchSegmentSize;
  task.DoFunc = [&](const batchtask::TaskRequest& r) {
    domainobj::keys::CallContext item_ctx = ctx;
    absl::Status st = item_delete(item_ctx, r.ID);
    if (!st.ok()) st = absl::Status(st.code(), utils::grpc::StatusText(st));
    return batchtask::TaskResponse{.ID = r.ID, .Error = st, .Data = {}};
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
