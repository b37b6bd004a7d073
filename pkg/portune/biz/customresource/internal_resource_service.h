// The InternalResource service: secrets, config maps and workloads of a
// member cluster read and written as raw JSON, the handler picked by the
// request's kind. The JSON passes untouched. What the request names the
// authorization step has asked, a request naming no cluster aside.
#pragma once

#include <memory>
#include <tuple>

#include "absl/status/status.h"
#include "pkg/portune/biz/clusterresource/cluster_calls.h"
#include "pkg/portune/biz/customresource/internal_resource_handlers.h"
#include "pkg/ports/rpc_list.h"

namespace vorn::portune::biz::customresource {

using clusterresource::CallContext;
using clusterresource::WorkspaceSDK;
using WorkloadJSON = integration::internalresource::WorkloadJSON;

template <class Messages>
class InternalResourceService {
 public:
  InternalResourceService(InternalResourceHandlers handlers, std::shared_ptr<WorkspaceSDK> wscli)
      : handlers_(std::move(handlers)), wscli_(std::move(wscli)) {}

  absl::Status CreateWorkloadByJSON(CallContext& ctx, const typename Messages::CreateWorkloadByJSONRequest& req,
                                    WorkloadJSON& resp) {
    return Answer(
        handlers_.Select(req.kind()).CreateWorkloadByJSON(ctx, integration::internalresource::FromCreateRequest(req)),
        resp);
  }
  absl::Status UpdateWorkloadByJSON(CallContext& ctx, const typename Messages::UpdateWorkloadByJSONRequest& req,
                                    WorkloadJSON& resp) {
    return Answer(
        handlers_.Select(req.kind()).UpdateWorkloadByJSON(ctx, integration::internalresource::FromUpdateRequest(req)),
        resp);
  }
  absl::Status GetWorkloadJSON(CallContext& ctx, const typename Messages::GetWorkloadByJSONRequest& req,
                               WorkloadJSON& resp) {
    return Answer(handlers_.Select(req.kind()).GetWorkloadJSON(ctx, integration::internalresource::FromGetRequest(req)),
                  resp);
  }

  static auto Rpcs() {
    return std::tuple{ports::Rpc{"GetWorkloadJSON", &InternalResourceService::GetWorkloadJSON},
                      ports::Rpc{"CreateWorkloadByJSON", &InternalResourceService::CreateWorkloadByJSON},
                      ports::Rpc{"UpdateWorkloadByJSON", &InternalResourceService::UpdateWorkloadByJSON}};
  }

 private:

  static absl::Status Answer(absl::StatusOr<WorkloadJSON> got, WorkloadJSON& resp) {
    if (!got.ok()) return got.status();
    resp = std::move(*got);
    return absl::OkStatus();
  }

  InternalResourceHandlers handlers_;
  std::shared_ptr<WorkspaceSDK> wscli_;
};

}  // namespace vorn::portune::biz::customresource
