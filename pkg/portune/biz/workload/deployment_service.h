// The DeploymentApp service: edge workloads, Kubernetes Deployments of member
// clusters, through the container-management service's Apps calls. Create,
// update and the single read speak the product's workload model, sent and
// read as Kubernetes-style JSON; every other call hands the request on and
// its answer back unchanged. `Messages` names one API version's types. The
// request's cluster and each namespace it names (the deployment's own too)
// the authorization step has asked, a request naming no cluster aside; a
// list across the cluster shows only the namespaces the caller may see.
#pragma once

#include <memory>
#include <string>
#include <tuple>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "google/protobuf/empty.pb.h"
#include "pkg/domainobj/access/call_reach.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/integration/quarn/call.h"
#include "pkg/integration/quarn/resources_json.h"
#include "pkg/portune/biz/clusterresource/cluster_calls.h"
#include "pkg/portune/biz/workload/edge_marks.h"
#include "pkg/ports/rpc_list.h"
#include "quarn.io/api/apps/v1alpha1/deployment.pb.h"
#include "quarn.io/api/apps/v1alpha1/replicaset.pb.h"
#include "quarn.io/api/apps/v1alpha1/request.pb.h"
#include "quarn.io/api/v1alpha1/quarn_apps.client.h"

namespace vorn::portune::biz::workload {

namespace apps = ::quarn::io::api::apps::v1alpha1;
using AppsClient = ::quarn::io::api::v1alpha1::AppsClient;
using clusterresource::Answer;
using clusterresource::CallContext;
using clusterresource::ForwardRebuilt;
using clusterresource::ForwardShown;
using clusterresource::WorkspaceSDK;

// Has three kinds of method. Create, Update and GetDeployment translate between the product's
// model and JSON through Encode and Decode. The lists first work out which namespaces may be
// shown, then forward a rebuilt request with that filter. The rest go through ForwardChecked and
// differ only in the client method they name. No state changes between calls: the two clients are
// all the object holds.
template <class Messages>
class DeploymentService {
 public:
  using Deployment = typename Messages::Deployment;
  using Workload = typename Messages::Workload;

  // Neither pointer may be null, as the methods dereference them without a test.
  DeploymentService(std::shared_ptr<AppsClient> apps_client, std::shared_ptr<WorkspaceSDK> wscli)
      : apps_client_(std::move(apps_client)), wscli_(std::move(wscli)) {}

  // The order is check, copy, mark, encode, send. Failures before the call come back without
  // anything having been created.
  absl::Status CreateDeployment(CallContext& ctx, const typename Messages::CreateDeploymentRequest& req,
                                Workload& resp) {
    if (absl::Status st = CheckDeploymentGiven(req.has_deployment(), req.deployment()); !st.ok()) return st;
    // Copied because the request is const and the marks must be written somewhere.
    Deployment d = req.deployment();
    // Has to precede Encode: the remote side gets only the encoded data, so a mark added later
    // would be lost.
    MarkNewEdgeDeployment(d);
    auto data = Encode(d);
    if (!data.ok()) return data.status();
    apps::CreateWorkloadByJSONRequest q;
    q.set_cluster(req.cluster());
    q.set_namespace_(req.namespace_());
    // Create, update and read share generic workload calls on the client, and the kind is what
    // makes each of them act on Deployments.
    q.set_kind(apps::deployments);
    q.set_data(*data);
    apps::WorkloadJSON answer;
    // Built from the caller's context for this one request; it must stay alive until the client
    // method returns, because that works on the pointer from get().
    integration::quarn::OutgoingCall call(ctx);
    if (absl::Status st = apps_client_->CreateWorkloadByJSON(call.get(), q, &answer); !st.ok())
      return st;
    // Decodes the answer rather than copying `d`, so the caller sees the deployment as the service
    // returned it. An error here does not mean the create failed, only that its answer could not
    // be read.
    return Decode(answer.data(), *resp.mutable_deployment());
  }

  // No label is added or checked: an update without the app label drops the
  // deployment from the lists.
  absl::Status UpdateDeployment(CallContext& ctx, const typename Messages::UpdateDeploymentRequest& req,
                                Workload& resp) {
    if (absl::Status st = CheckDeploymentGiven(req.has_deployment(), req.deployment()); !st.ok()) return st;
    Deployment d = req.deployment();
    // The only change made to an updated deployment. Create uses MarkNewEdgeDeployment instead, so
    // a caller that updates has to send back the labels it wants kept.
    TolerateEdgeNodes(d);
    auto data = Encode(d);
    if (!data.ok()) return data.status();
    apps::UpdateWorkloadByJSONRequest q;
    q.set_cluster(req.cluster());
    q.set_namespace_(req.namespace_());
    q.set_kind(apps::deployments);
    // The target is named by the request, separately from whatever name the deployment's own
    // metadata carries inside the data.
    q.set_name(req.name());
    q.set_data(*data);
    apps::WorkloadJSON answer;
    integration::quarn::OutgoingCall call(ctx);
    if (absl::Status st = apps_client_->UpdateWorkloadByJSON(call.get(), q, &answer); !st.ok())
      return st;
    return Decode(answer.data(), *resp.mutable_deployment());
  }

  // Answers in the product's model by decoding JSON, in contrast to GetWorkload below, which
  // returns the service's own Deployment type.
  absl::Status GetDeployment(CallContext& ctx, const typename Messages::GetWorkloadJSONRequest& req, Deployment& resp) {
    apps::GetWorkloadJSONRequest q;
    q.set_cluster(req.cluster());
    q.set_namespace_(req.namespace_());
    q.set_kind(apps::deployments);
    q.set_name(req.name());
    // Passed on untouched; its meaning is settled by the remote service.
    q.set_stable(req.stable());
    apps::WorkloadJSON answer;
    integration::quarn::OutgoingCall call(ctx);
    if (absl::Status st = apps_client_->GetWorkloadJSON(call.get(), q, &answer); !st.ok()) return st;
    return Decode(answer.data(), resp);
  }

  // Two independent narrowings apply. The selector from EdgeList limits what the remote service
  // looks for, and `shown` limits what of its answer reaches the caller.
  absl::Status ListWorkloads(CallContext& ctx, const typename Messages::ListDeploymentsRequest& req,
                             apps::ListDeploymentsResponse& resp) {
    // Worked out before the request is built, so a caller whose filter cannot be determined gets
    // that error and nothing is sent.
    auto shown = domainobj::access::CallListFilter(ctx, *wscli_, req.cluster(), req.namespace_());
    if (!shown.ok()) return shown.status();
    auto q = EdgeList<apps::ListDeploymentsRequest>(req);
    if (!q.ok()) return q.status();
    return ForwardShown(ctx, *apps_client_, &AppsClient::ListDeployments, *q, resp, *shown, Answer::kAsSent);
  }

  // Same steps as ListWorkloads, but on the cluster-wide client method and without a namespace to
  // narrow the access question.
  absl::Status ListClusterWorkloads(CallContext& ctx, const typename Messages::ListClusterDeploymentsRequest& req,
                                    apps::ListDeploymentsResponse& resp) {
    // With no namespace given, the filter has to cover the whole cluster, and the answer is then
    // cut down to what it admits.
    auto shown = domainobj::access::CallListFilter(ctx, *wscli_, req.cluster());
    if (!shown.ok()) return shown.status();
    auto q = EdgeList<apps::ListClusterDeploymentsRequest>(req);
    if (!q.ok()) return q.status();
    return ForwardShown(ctx, *apps_client_, &AppsClient::ListClusterDeployments, *q, resp, *shown, Answer::kAsSent);
  }

  // Returns the service's type as sent, so members the product's model lacks are still there,
  // unlike in GetDeployment.
  absl::Status GetWorkload(CallContext& ctx, const typename Messages::GetWorkloadRequest& req, apps::Deployment& resp) {
    return ForwardChecked(ctx, req, resp, &AppsClient::GetDeployment);
  }
  // This and the six methods after it share one shape: the client method passed in fixes the
  // remote request type, and the answer type is the one in the signature.
  absl::Status DeleteDeployment(CallContext& ctx, const typename Messages::DeleteDeploymentRequest& req,
                                google::protobuf::Empty& resp) {
    return ForwardChecked(ctx, req, resp, &AppsClient::DeleteDeployment);
  }
  absl::Status PauseDeployment(CallContext& ctx, const typename Messages::PauseDeploymentRequest& req,
                               apps::PauseDeploymentResponse& resp) {
    return ForwardChecked(ctx, req, resp, &AppsClient::PauseDeployment);
  }
  absl::Status ResumeDeployment(CallContext& ctx, const typename Messages::ResumeDeploymentRequest& req,
                                apps::ResumeDeploymentResponse& resp) {
    return ForwardChecked(ctx, req, resp, &AppsClient::ResumeDeployment);
  }
  absl::Status RestartDeployment(CallContext& ctx, const typename Messages::RestartDeploymentRequest& req,
                                 apps::RestartDeploymentResponse& resp) {
    return ForwardChecked(ctx, req, resp, &AppsClient::RestartDeployment);
  }
  absl::Status StartDeployment(CallContext& ctx, const typename Messages::StartDeploymentRequest& req,
                               apps::StartDeploymentResponse& resp) {
    return ForwardChecked(ctx, req, resp, &AppsClient::StartDeployment);
  }
  absl::Status StopDeployment(CallContext& ctx, const typename Messages::StopDeploymentRequest& req,
                              apps::StopDeploymentResponse& resp) {
    return ForwardChecked(ctx, req, resp, &AppsClient::StopDeployment);
  }
  // Nothing is encoded or marked on this path, so a rollback brings back a revision without the
  // edge marks being applied again here.
  absl::Status RollbackDeployment(CallContext& ctx, const typename Messages::RollbackDeploymentRequest& req,
                                  apps::RollbackDeploymentResponse& resp) {
    return ForwardChecked(ctx, req, resp, &AppsClient::RollbackDeployment);
  }
  absl::Status ListReplicaSets(CallContext& ctx, const typename Messages::ListReplicaSetsRequest& req,
                               apps::ListReplicaSetsResponse& resp) {
    auto shown = domainobj::access::CallListFilter(ctx, *wscli_, req.cluster(), req.namespace_());
    if (!shown.ok()) return shown.status();
    // Plain Rebuild rather than EdgeList: the caller's label selector goes out as it is, with no
    // app-label requirement added, so replica sets need not carry that label to be listed.
    auto q = clusterresource::Rebuild<apps::ListReplicaSetsRequest>(req);
    if (!q.ok()) return q.status();
    return ForwardShown(ctx, *apps_client_, &AppsClient::ListReplicaSets, *q, resp, *shown, Answer::kAsSent);
  }

  // All fourteen RPCs on the version's service.
  static auto Rpcs() {
    // Pairs each wire name with its method. A method added to the class is not part of the service
    // until it has an entry here, and the strings must match the RPC names exactly.
    return std::tuple{ports::Rpc{"CreateDeployment", &DeploymentService::CreateDeployment},
                      ports::Rpc{"UpdateDeployment", &DeploymentService::UpdateDeployment},
                      ports::Rpc{"GetDeployment", &DeploymentService::GetDeployment},
                      ports::Rpc{"ListWorkloads", &DeploymentService::ListWorkloads},
                      ports::Rpc{"ListClusterWorkloads", &DeploymentService::ListClusterWorkloads},
                      ports::Rpc{"GetWorkload", &DeploymentService::GetWorkload},
                      ports::Rpc{"DeleteDeployment", &DeploymentService::DeleteDeployment},
                      ports::Rpc{"PauseDeployment", &DeploymentService::PauseDeployment},
                      ports::Rpc{"ResumeDeployment", &DeploymentService::ResumeDeployment},
                      ports::Rpc{"RestartDeployment", &DeploymentService::RestartDeployment},
                      ports::Rpc{"StartDeployment", &DeploymentService::StartDeployment},
                      ports::Rpc{"StopDeployment", &DeploymentService::StopDeployment},
                      ports::Rpc{"RollbackDeployment", &DeploymentService::RollbackDeployment},
                      ports::Rpc{"ListReplicaSets", &DeploymentService::ListReplicaSets}};
  }

 private:

  // QuarnRequest is deduced from the client method, so callers never spell it out. That method's
  // last parameter must be of the same type as `resp`; a mismatch fails to compile.
  template <class QuarnRequest, class Request, class Response>
  absl::Status ForwardChecked(
      CallContext& ctx, const Request& req, Response& resp,
      absl::Status (AppsClient::*method)(utils::grpc::ClientCall*, const QuarnRequest&, Response*)) {
    return ForwardRebuilt(ctx, *apps_client_, method, req, resp, Answer::kAsSent);
  }

  // The request rebuilt with the app-label requirement in its selector.
  template <class QuarnRequest, class Request>
  static absl::StatusOr<QuarnRequest> EdgeList(const Request& req) {
    // Rebuilds the product's request as the remote type first, because the selector is then read
    // from and written back to that copy, leaving `req` untouched.
    auto q = clusterresource::Rebuild<QuarnRequest>(req);
    if (!q.ok()) return q.status();
    // The caller's selector is handed in so that its conditions are kept beside the added one. If
    // it cannot be combined, the list fails instead of going out without the requirement.
    auto selector = EdgeWorkloadSelector(q->label_selector());
    if (!selector.ok()) return selector.status();
    q->set_label_selector(*selector);
    return q;
  }

  // Uses the Kubernetes profile, the same one Decode reads with, so both directions agree on the
  // JSON form. The parser's own status code is dropped and its message kept under Internal.
  static absl::StatusOr<std::string> Encode(const Deployment& d) {
    auto data = integration::quarn::ParseResourcesToJSON(d, utils::protojson::Profile::kKube);
    if (!data.ok())
      return absl::InternalError(absl::StrCat("deployment resource parse error: ", data.status().message()));
    return data;
  }

  // Members the model does not know are dropped.
  static absl::Status Decode(const std::string& data, Deployment& out) {
    // Empties the target first, so fields set before the call cannot mix with those read from the
    // data.
    out.Clear();
    if (absl::Status st = integration::quarn::ParseJSONToResources(data, &out, utils::protojson::Profile::kKube);
        !st.ok()) {
      return absl::InternalError(absl::StrCat("parse JSON to resources failed: ", st.message()));
    }
    return absl::OkStatus();
  }

  // Shared ownership, so the clients live at least as long as this service even if others release
  // them.
  std::shared_ptr<AppsClient> apps_client_;
  std::shared_ptr<WorkspaceSDK> wscli_;
};

}  // namespace vorn::portune::biz::workload
