// The InternalResource service: secrets, config maps and workloads of a
// member cluster read and written as raw JSON, the handler picked by the
// request's kind. The JSON passes untouched; the workspace-scoped version
// first checks the caller's reach of the request's cluster and namespace.
#pragma once

#include <memory>

#include "absl/status/status.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/portune/biz/customresource/internal_resource_handlers.h"
#include "pkg/portune/biz/workload/workload_access.h"
#include "pkg/portune/grpcserver/service_registry.h"

namespace vorn::portune::biz::customresource {

using domainobj::keys::CallContext;
using WorkloadJSON = integration::internalresource::WorkloadJSON;

template <class Messages>
class InternalResourceService {
 public:
  InternalResourceService(InternalResourceHandlers handlers,
                          std::shared_ptr<integration::userresources::VisibleWorkspaceResources> wscli)
      : handlers_(std::move(handlers)), access_(std::move(wscli), Messages::kWorkspaceScoped) {}

  absl::Status CreateWorkloadByJSON(CallContext& ctx, const typename Messages::CreateWorkloadByJSONRequest& req,
                                    WorkloadJSON& resp) {
    if (absl::Status st = check(ctx, req); !st.ok()) return st;
    return answer(
        handlers_.Select(req.kind()).CreateWorkloadByJSON(ctx, integration::internalresource::FromCreateRequest(req)),
        resp);
  }
  absl::Status UpdateWorkloadByJSON(CallContext& ctx, const typename Messages::UpdateWorkloadByJSONRequest& req,
                                    WorkloadJSON& resp) {
    if (absl::Status st = check(ctx, req); !st.ok()) return st;
    return answer(
        handlers_.Select(req.kind()).UpdateWorkloadByJSON(ctx, integration::internalresource::FromUpdateRequest(req)),
        resp);
  }
  absl::Status GetWorkloadJSON(CallContext& ctx, const typename Messages::GetWorkloadByJSONRequest& req,
                               WorkloadJSON& resp) {
    if (absl::Status st = check(ctx, req); !st.ok()) return st;
    return answer(handlers_.Select(req.kind()).GetWorkloadJSON(ctx, integration::internalresource::FromGetRequest(req)),
                  resp);
  }

  static void Handle(grpcserver::ServiceBuilder service, std::shared_ptr<InternalResourceService> impl) {
    service.Handle("GetWorkloadJSON", impl, &InternalResourceService::GetWorkloadJSON)
        .Handle("CreateWorkloadByJSON", impl, &InternalResourceService::CreateWorkloadByJSON)
        .Handle("UpdateWorkloadByJSON", impl, &InternalResourceService::UpdateWorkloadByJSON);
  }

 private:
  template <class Request>
  absl::Status check(const CallContext& ctx, const Request& req) const {
    return access_.CheckNamespace(ctx, workload::WorkspaceOf<Messages::kWorkspaceScoped>(req), req.cluster(),
                                  req.namespace_());
  }

  static absl::Status answer(absl::StatusOr<WorkloadJSON> got, WorkloadJSON& resp) {
    if (!got.ok()) return got.status();
    resp = std::move(*got);
    return absl::OkStatus();
  }

  InternalResourceHandlers handlers_;
  workload::WorkloadAccess access_;
};

}  // namespace vorn::portune::biz::customresource
