// The CustomResources service: objects of any group, version and resource of
// a member cluster as raw JSON through the container-management service's
// custom-resource calls, and the group, versions and plural name of a custom
// resource definition. Requests are handed on (the workspace-scoped ones
// rebuilt under the same field names) and answers and errors come back
// unchanged. What the request names the authorization step has asked (a
// write naming no namespace, or of a built-in cluster-scoped kind, as a
// cluster-scoped write), a request naming no cluster aside; a write of a
// kind the member cluster's definition says is cluster-scoped is known only
// once that definition is read.
#pragma once

#include <memory>
#include <tuple>

#include "absl/status/status.h"
#include "pkg/domainobj/access/call_reach.h"
#include "pkg/domainobj/access/compiled_question.h"
#include "pkg/domainobj/access/reach.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/integration/quarn/call.h"
#include "pkg/portune/biz/clusterresource/cluster_calls.h"
#include "pkg/ports/rpc_list.h"
#include "quarn.io/api/apiextensions/v1alpha1/custom_resource_definition.pb.h"
#include "quarn.io/api/v1alpha1/quarn_apiextensions.client.h"

namespace vorn::portune::biz::customresource {

namespace apiext = ::quarn::io::api::apiextensions::v1alpha1;
using clusterresource::CallContext;
using clusterresource::ForwardRebuilt;
using clusterresource::WorkspaceSDK;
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
  CustomResourceService(std::shared_ptr<ApiextensionsClient> apiextensions_client, std::shared_ptr<WorkspaceSDK> wscli)
      : apiextensions_client_(std::move(apiextensions_client)), wscli_(std::move(wscli)) {}

  absl::Status GetGVR(CallContext& ctx, const typename Messages::GetGVRRequest& req,
                      typename Messages::GetGVRResponse& resp) {
    apiext::GetCustomResourceDefinitionRequest q;
    q.set_cluster(req.cluster());
    q.set_name(req.name());
    apiext::CustomResourceDefinition definition;
    integration::quarn::OutgoingCall call(ctx);
    if (absl::Status st = apiextensions_client_->GetCustomResourceDefinition(call.get(), q, &definition); !st.ok())
      return st;
    FillGVR(definition, resp);
    return absl::OkStatus();
  }

  absl::Status CreateCustomResourceByJSON(CallContext& ctx, const typename Messages::CreateCustomResourceRequest& req,
                                          apiext::CreateCustomResourceResponse& resp) {
    if (absl::Status st = CheckWrite(ctx, req); !st.ok()) return st;
    return ForwardRebuilt(ctx, *apiextensions_client_, &ApiextensionsClient::CreateCustomResource, req, resp);
  }
  absl::Status UpdateCustomResourceByJSON(CallContext& ctx, const typename Messages::UpdateCustomResourceRequest& req,
                                          apiext::UpdateCustomResourceResponse& resp) {
    if (absl::Status st = CheckWrite(ctx, req); !st.ok()) return st;
    return ForwardRebuilt(ctx, *apiextensions_client_, &ApiextensionsClient::UpdateCustomResource, req, resp);
  }
  absl::Status GetCustomResourceByJSON(CallContext& ctx, const typename Messages::GetCustomResourceJSONRequest& req,
                                       apiext::GetCustomResourceJSONResponse& resp) {
    if (absl::Status st = CheckReadAcross(ctx, req); !st.ok()) return st;
    return ForwardRebuilt(ctx, *apiextensions_client_, &ApiextensionsClient::GetCustomResourceJSON, req, resp);
  }

  static auto Rpcs() {
    return std::tuple{ports::Rpc{"GetGVR", &CustomResourceService::GetGVR},
                      ports::Rpc{"CreateCustomResourceByJSON", &CustomResourceService::CreateCustomResourceByJSON},
                      ports::Rpc{"UpdateCustomResourceByJSON", &CustomResourceService::UpdateCustomResourceByJSON},
                      ports::Rpc{"GetCustomResourceByJSON", &CustomResourceService::GetCustomResourceByJSON}};
  }

 private:
  // A write that names a namespace, of a kind whose definition in the
  // member cluster says Cluster, is a write to the cluster's scope: the
  // cluster held whole. The step has asked what the request names (a
  // built-in cluster-scoped kind as such); the definition is read only once
  // the caller is known to reach that.
  // The namespace named in the request, or else inside the object's text.
  template <class Request>
  absl::Status CheckWrite(CallContext& ctx, const Request& req) {
    if (req.namespace_().empty() && domainobj::access::NamespaceInJSON(req.data()).empty()) return absl::OkStatus();
    if (domainobj::access::BuiltInClusterScoped(req.resource())) return absl::OkStatus();
    if (!ServedClusterScoped(ctx, req)) return absl::OkStatus();
    return domainobj::access::CheckCallReachOfClusterScopedKind(ctx, *wscli_, req.cluster());
  }

  // A read that names no namespace, of a kind the member cluster serves in
  // namespaces, reaches across the cluster: the cluster held whole. The
  // step has asked the cluster held; the definition is read only then.
  template <class Request>
  absl::Status CheckReadAcross(CallContext& ctx, const Request& req) {
    if (!req.namespace_().empty() || domainobj::access::BuiltInClusterScoped(req.resource())) return absl::OkStatus();
    if (ServedClusterScoped(ctx, req)) return absl::OkStatus();
    return domainobj::access::CheckCallReach(ctx, *wscli_, req.cluster());
  }

  // Whether the kind's definition in the member cluster says Cluster; a
  // kind without a definition is a built-in namespaced one.
  template <class Request>
  bool ServedClusterScoped(CallContext& ctx, const Request& req) {
    apiext::GetCustomResourceDefinitionRequest q;
    q.set_cluster(req.cluster());
    q.set_name(req.resource() + "." + req.group());
    apiext::CustomResourceDefinition definition;
    integration::quarn::OutgoingCall call(ctx);
    return apiextensions_client_->GetCustomResourceDefinition(call.get(), q, &definition).ok() &&
           definition.spec().scope() == apiext::CustomResourceDefinitionSpec::CLUSTER;
  }

  std::shared_ptr<ApiextensionsClient> apiextensions_client_;
  std::shared_ptr<WorkspaceSDK> wscli_;
};

}  // namespace vorn::portune::biz::customresource
