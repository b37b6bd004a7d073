// The CustomResources service: objects of any group, version and resource of
// a member cluster as raw JSON through the container-management service's
// custom-resource calls, and the group, versions and plural name of a custom
// resource definition. Requests are handed on (the workspace-scoped ones
// rebuilt under the same field names) and answers and errors come back
// unchanged. The workspace-scoped version checks the cluster and the
// request's namespace first (the cluster alone for the definition).
#pragma once

#include <memory>

#include "absl/status/status.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/integration/quarn/call.h"
#include "pkg/portune/biz/device/quarn_answers.h"
#include "pkg/portune/biz/workload/quarn_request.h"
#include "pkg/portune/biz/workload/workload_access.h"
#include "pkg/portune/grpcserver/service_registry.h"
#include "quarn.io/api/apiextensions/v1alpha1/custom_resource_definition.pb.h"
#include "quarn.io/api/v1alpha1/quarn_apiextensions.client.h"

namespace vorn::portune::biz::customresource {

namespace apiext = ::quarn::io::api::apiextensions::v1alpha1;
using domainobj::keys::CallContext;
using ApiextensionsClient = ::quarn::io::api::v1alpha1::ApiextensionsClient;

// The definition's group, every version's name in its order (served,
// storage and deprecated flags not looked at) and its plural name.
template <class Response>
void FillGVR(const apiext::CustomResourceDefinition& definition, Response& resp) {
  resp.set_group(definition.spec().group());
  for (const auto& v : definition.spec().versions()) resp.add_version(v.name());
  resp.set_resource(definition.spec().names().plural());
}

template <class Messages>
class CustomResourceService {
 public:
  CustomResourceService(std::shared_ptr<ApiextensionsClient> quarnApiextensionCli,
                        std::shared_ptr<integration::userresources::VisibleWorkspaceResources> wscli)
      : quarnApiextensionCli_(std::move(quarnApiextensionCli)), access_(std::move(wscli), Messages::kWorkspaceScoped) {}

  absl::Status GetGVR(CallContext& ctx, const typename Messages::GetGVRRequest& req,
                      typename Messages::GetGVRResponse& resp) {
    if (absl::Status st = access_.CheckCluster(ctx, workspaceOf(req), req.cluster()); !st.ok()) return st;
    apiext::GetCustomResourceDefinitionRequest q;
    q.set_cluster(req.cluster());
    q.set_name(req.name());
    apiext::CustomResourceDefinition definition;
    integration::quarn::OutgoingCall call(ctx);
    if (grpc::Status st = quarnApiextensionCli_->GetCustomResourceDefinition(call.get(), q, &definition); !st.ok())
      return device::FromGrpc(st);
    FillGVR(definition, resp);
    return absl::OkStatus();
  }

  absl::Status CreateCustomResourceByJSON(CallContext& ctx, const typename Messages::CreateCustomResourceRequest& req,
                                          apiext::CreateCustomResourceResponse& resp) {
    return forward<apiext::CreateCustomResourceRequest>(ctx, req, resp, &ApiextensionsClient::CreateCustomResource);
  }
  absl::Status UpdateCustomResourceByJSON(CallContext& ctx, const typename Messages::UpdateCustomResourceRequest& req,
                                          apiext::UpdateCustomResourceResponse& resp) {
    return forward<apiext::UpdateCustomResourceRequest>(ctx, req, resp, &ApiextensionsClient::UpdateCustomResource);
  }
  absl::Status GetCustomResourceByJSON(CallContext& ctx, const typename Messages::GetCustomResourceJSONRequest& req,
                                       apiext::GetCustomResourceJSONResponse& resp) {
    return forward<apiext::GetCustomResourceJSONRequest>(ctx, req, resp, &ApiextensionsClient::GetCustomResourceJSON);
  }

  static void Handle(grpcserver::ServiceBuilder service, std::shared_ptr<CustomResourceService> impl) {
    service.Handle("GetGVR", impl, &CustomResourceService::GetGVR)
        .Handle("CreateCustomResourceByJSON", impl, &CustomResourceService::CreateCustomResourceByJSON)
        .Handle("UpdateCustomResourceByJSON", impl, &CustomResourceService::UpdateCustomResourceByJSON)
        .Handle("GetCustomResourceByJSON", impl, &CustomResourceService::GetCustomResourceByJSON);
  }

 private:
  template <class Request>
  static int64_t workspaceOf(const Request& req) {
    return workload::WorkspaceOf<Messages::kWorkspaceScoped>(req);
  }

  template <class QuarnRequest, class Request, class Response>
  absl::Status forward(CallContext& ctx, const Request& req, Response& resp,
                       grpc::Status (ApiextensionsClient::*method)(grpc::ClientContext*, const QuarnRequest&,
                                                                   Response*)) {
    if (absl::Status st = access_.CheckNamespace(ctx, workspaceOf(req), req.cluster(), req.namespace_()); !st.ok())
      return st;
    return workload::ForwardRebuilt(ctx, *quarnApiextensionCli_, method, req, resp);
  }

  std::shared_ptr<ApiextensionsClient> quarnApiextensionCli_;
  workload::WorkloadAccess access_;
};

}  // namespace vorn::portune::biz::customresource
