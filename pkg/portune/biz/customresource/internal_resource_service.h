// The InternalResource service: secrets, config maps and workloads of a
// member cluster read and written as raw JSON, the handler picked by the
// request's kind. The JSON passes untouched. What the request names the
// authorization step has asked.
#pragma once

#include <memory>

#include "absl/status/status.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/portune/biz/customresource/internal_resource_handlers.h"
#include "pkg/portune/grpcserver/service_registry.h"

namespace vorn::portune::biz::customresource {

using domainobj::keys::CallContext;
using WorkloadJSON = integration::internalresource::WorkloadJSON;

template <class Messages>
class InternalResourceService {
 public:
  explicit InternalResourceService(InternalResourceHandlers handlers) : handlers_(std::move(handlers)) {}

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

  static void Handle(grpcserver::ServiceBuilder service, std::shared_ptr<InternalResourceService> impl) {
    service.Handle("GetWorkloadJSON", impl, &InternalResourceService::GetWorkloadJSON)
        .Handle("CreateWorkloadByJSON", impl, &InternalResourceService::CreateWorkloadByJSON)
        .Handle("UpdateWorkloadByJSON", impl, &InternalResourceService::UpdateWorkloadByJSON);
  }

 private:
  static absl::Status Answer(absl::StatusOr<WorkloadJSON> got, WorkloadJSON& resp) {
    if (!got.ok()) return got.status();
    resp = std::move(*got);
    return absl::OkStatus();
  }

  InternalResourceHandlers handlers_;
};

}  // namespace vorn::portune::biz::customresource
