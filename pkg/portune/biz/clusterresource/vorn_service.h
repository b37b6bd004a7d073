// The Services service: Kubernetes Services of member clusters. New
// Services are marked as edge services, and the two lists show only those.
// What a call names (its path's namespace and its body's) the authorization
// step has asked, a call naming no cluster aside. `Messages` names the
// request types of one API version.
#pragma once

#include <memory>
#include <tuple>

#include "absl/status/status.h"
#include "pkg/integration/kube/edge_selector.h"
#include "pkg/integration/quarn/call_error.h"
#include "pkg/portune/biz/clusterresource/kube_service.h"
#include "pkg/portune/biz/clusterresource/cluster_calls.h"
#include "pkg/ports/rpc_list.h"
#include "quarn.io/api/core/v1alpha1/service.pb.h"
#include "quarn.io/api/v1alpha1/quarn_core.client.h"

namespace vorn::portune::biz::clusterresource {

namespace qcore = ::quarn::io::api::core::v1alpha1;

// Passes calls on Kubernetes Services to the container-management client, turning each API
// version's request into the client's own message first. Create sends a body rewritten by
// EdgeServiceJSON, delete insists on a name, and the remaining single-object calls go straight
// through ForwardRebuilt. The two lists share ListEdgeServices, which works out what the caller
// may see, adds the edge condition to the label selector and then forwards. The workspace SDK is
// used by the lists alone; the handlers keep no state between calls.
template <class Messages>
class VornService {
 public:
  // Both pointers are dereferenced without a null check, so they must be set before a handler
  // runs.
  VornService(std::shared_ptr<CoreClient> core_client, std::shared_ptr<WorkspaceSDK> wscli)
      : core_client_(std::move(core_client)), wscli_(std::move(wscli)) {}

  // The empty namespace passed on asks the filter about the whole cluster, not one namespace.
  absl::Status ListClusterServices(CallContext& ctx, const typename Messages::ListClusterServicesRequest& req,
                                   qcore::ListClusterServicesResponse& resp) {
    return ListEdgeServices<qcore::ListClusterServicesRequest>(ctx, req, "", &CoreClient::ListClusterServices, resp);
  }

  absl::Status ListServices(CallContext& ctx, const typename Messages::ListServicesRequest& req,
                            qcore::ListServicesResponse& resp) {
    return ListEdgeServices<qcore::ListServicesRequest>(ctx, req, req.namespace_(), &CoreClient::ListServices, resp);
  }

  // With kAsSent a door that set ctx.answer can get the answer in its own form, and resp may then
  // stay empty; do not read resp here afterwards.
  absl::Status GetService(CallContext& ctx, const typename Messages::GetServiceRequest& req, qcore::Service& resp) {
    return ForwardRebuilt(ctx, *core_client_, &CoreClient::GetService, req, resp, Answer::kAsSent);
  }

  absl::Status GetServiceJSON(CallContext& ctx, const typename Messages::GetServiceJSONRequest& req,
                              qcore::GetServiceJSONResponse& resp) {
    return ForwardRebuilt(ctx, *core_client_, &CoreClient::GetServiceJSON, req, resp);
  }

  // The body is converted before the request is rebuilt, so a body that EdgeServiceJSON rejects
  // ends the call with that status and nothing is sent.
  absl::Status CreateService(CallContext& ctx, const typename Messages::CreateServiceRequest& req,
                             qcore::CreateServiceResponse& resp) {
    auto data = EdgeServiceJSON(req.data());
    if (!data.ok()) return data.status();
    auto q = Rebuild<qcore::CreateServiceRequest>(req);
    if (!q.ok()) return q.status();
    // Must come after Rebuild, so that the marked JSON is what goes out, whatever data the rebuilt
    // request held.
    q->set_data(*data);
    return Forward(ctx, *core_client_, &CoreClient::CreateService, *q, resp);
  }

  // Unlike create, the body is not passed through EdgeServiceJSON here.
  absl::Status UpdateService(CallContext& ctx, const typename Messages::UpdateServiceRequest& req,
                             qcore::UpdateServiceResponse& resp) {
    return ForwardRebuilt(ctx, *core_client_, &CoreClient::UpdateService, req, resp);
  }

  absl::Status PatchService(CallContext& ctx, const typename Messages::PatchServiceRequest& req,
                            qcore::PatchServiceResponse& resp) {
    return ForwardRebuilt(ctx, *core_client_, &CoreClient::PatchService, req, resp);
  }

  // The name is checked before the client is called, so a delete without one never leaves this
  // process.
  absl::Status DeleteService(CallContext& ctx, const typename Messages::DeleteServiceRequest& req,
                             google::protobuf::Empty& resp) {
    if (absl::Status st = NeedName(req.name(), "service"); !st.ok()) return st;
    return ForwardRebuilt(ctx, *core_client_, &CoreClient::DeleteService, req, resp);
  }

  // Pairs each RPC name with its handler. The names are plain strings, so renaming a method does
  // not change the name it is registered under.
  static auto Rpcs() {
    return std::tuple{ports::Rpc{"ListClusterServices", &VornService::ListClusterServices},
                      ports::Rpc{"ListServices", &VornService::ListServices},
                      ports::Rpc{"GetService", &VornService::GetService},
                      ports::Rpc{"GetServiceJSON", &VornService::GetServiceJSON},
                      ports::Rpc{"CreateService", &VornService::CreateService},
                      ports::Rpc{"UpdateService", &VornService::UpdateService},
                      ports::Rpc{"PatchService", &VornService::PatchService},
                      ports::Rpc{"DeleteService", &VornService::DeleteService}};
  }

 private:
  // Only edge services are listed; any failure of the list is Internal.
  template <class Quarn, class Request, class Response>
  absl::Status ListEdgeServices(const CallContext& ctx, const Request& req, const std::string& list_namespace,
                                absl::Status (CoreClient::*method)(utils::grpc::ClientCall*, const Quarn&, Response*),
                                Response& resp) {
    // Asked first, so a refused caller costs no call to the cluster. Its status is returned
    // unchanged, as is that of Rebuild; the selector's and the call's errors below become
    // Internal.
    auto shown = domainobj::access::CallListFilter(ctx, *wscli_, req.cluster(), list_namespace);
    if (!shown.ok()) return shown.status();
    auto q = Rebuild<Quarn>(req);
    if (!q.ok()) return q.status();
    // Builds on the selector the caller sent, so the caller's own conditions still apply beside
    // the edge one.
    auto selector = integration::kube::AppendEdgeLabelSelectorCondition(kAppLabel, q->label_selector());
    if (!selector.ok()) return absl::InternalError(selector.status().message());
    q->set_label_selector(*selector);
    // ForwardShown narrows the answer by the filter from above. On failure the original code is
    // dropped and just the text from CallText is kept.
    if (absl::Status st = ForwardShown(ctx, *core_client_, method, *q, resp, *shown); !st.ok()) {
      return absl::InternalError(integration::quarn::CallText(st));
    }
    return absl::OkStatus();
  }


  // Used by every handler to reach the cluster.
  std::shared_ptr<CoreClient> core_client_;
  // Source of the grants for CallListFilter in ListEdgeServices.
  std::shared_ptr<WorkspaceSDK> wscli_;
};

}  // namespace vorn::portune::biz::clusterresource
