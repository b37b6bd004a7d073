// The five RuleEndpoints RPCs, once for both API versions. `M` names the
// version's messages (see the service folders); the workspace-scoped version
// checks the caller's reach of the request's cluster and namespace first.
#pragma once

#include <memory>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "common/v1alpha1/batchresource.pb.h"
#include "google/protobuf/empty.pb.h"
#include "pkg/portune/biz/nodegroup/batch_delete.h"
#include "pkg/portune/biz/rule/namespaced_access.h"
#include "pkg/portune/biz/rule/rule_endpoints.h"
#include "pkg/portune/grpcserver/service_registry.h"

namespace vorn::portune::biz::rule {

template <class M>
class RuleEndpointService {
 public:
  using Empty = google::protobuf::Empty;
  using BatchRequest = ::vorn::io::api::common::v1alpha1::BatchResourceRequest;
  using BatchResponse = ::vorn::io::api::common::v1alpha1::BatchResourceResponse;

  RuleEndpointService(std::shared_ptr<nodegroup::ApiextensionsClient> qrnApiextensionCli, WorkspaceAccess access)
      : calls_(std::move(qrnApiextensionCli), RuleEndpointGvr()), access_(std::move(access)) {}

  absl::Status CreateMsgRuleEndpoints(CallContext& ctx, const typename M::CreateRuleEndpointRequest& req,
                                      typename M::RuleEndpoint& resp) {
    if (auto st = Reach(access_, ctx, req); !st.ok()) return st;
    const auto gvk = integration::crds::ruleendpoint::v1alpha2::GetRuleEndpointGVK();
    typename M::RuleEndpoint endpoint;
    endpoint.set_apiversion(gvk.APIVersion());
    endpoint.set_kind(gvk.kind);
    if (req.has_metadata()) *endpoint.mutable_metadata() = req.metadata();
    if (req.has_spec()) *endpoint.mutable_spec() = req.spec();
    auto object = nodegroup::EncodeOwnJSON(endpoint);
    if (!object.ok()) return absl::InternalError(absl::StrCat("marshal ruleEndpoint data error: ", object.status().message()));
    nodegroup::apiext::CreateCustomResourceResponse answer;
    grpc::Status st = calls_.Create(ctx, req.cluster(), req.namespace_(), *object, answer);
    if (!st.ok()) return nodegroup::QuarnFailure("create ruleEndpoint failed", st);
    auto created = buildRuleEndpoint<typename M::RuleEndpoint>(answer.data());
    if (!created.ok()) return created.status();
    resp = std::move(*created);
    return absl::OkStatus();
  }

  // The route names no namespace: every namespace unless the query names one.
  absl::Status ListAllMsgRuleEndpoints(CallContext& ctx, const typename M::ListRuleEndpointRequest& req,
                                       typename M::ListRuleEndpointResponse& resp) {
    if (auto st = Reach(access_, ctx, req); !st.ok()) return st;
    return ListMsgRuleEndpoints(ctx, req, resp);
  }

  absl::Status ListMsgRuleEndpoints(CallContext& ctx, const typename M::ListRuleEndpointRequest& req,
                                    typename M::ListRuleEndpointResponse& resp) {
    if (auto st = Reach(access_, ctx, req); !st.ok()) return st;
    auto list = QuarnListRuleEndpoints<typename M::ListRuleEndpointResponse>(
        ctx, calls_, calls_.PageRequest(req.cluster(), req.namespace_(), req.page(), req.page_size(), req.name()));
    if (!list.ok()) return list.status();
    resp = std::move(*list);
    return absl::OkStatus();
  }

  absl::Status DeleteMsgRuleEndpoints(CallContext& ctx, const typename M::DeleteRuleEndpointRequest& req, Empty&) {
    if (auto st = ReachForDelete(access_, ctx, req); !st.ok()) return st;
    // An empty name would address the whole collection.
    if (req.name().empty()) return absl::InvalidArgumentError("name is required");
    grpc::Status st = calls_.Delete(ctx, req.cluster(), req.namespace_(), req.name());
    if (!st.ok()) return nodegroup::QuarnFailure("delete ruleEndpoint failed", st);
    return absl::OkStatus();
  }

  absl::Status BatchDeleteMsgRuleEndpoints(CallContext& ctx, const BatchRequest& req, BatchResponse& resp) {
    auto batch_ctx = BatchContext(access_, ctx, req.workspaceid(), req.cluster());
    if (!batch_ctx.ok()) return batch_ctx.status();
    const auto gvk = integration::crds::ruleendpoint::v1alpha2::GetRuleEndpointGVK();
    auto entry_delete = [&](const CallContext& call, const nodegroup::common::DataSpec& entry) {
      typename M::DeleteRuleEndpointRequest one;
      one.set_cluster(req.cluster());
      one.set_namespace_(entry.namespace_());
      one.set_name(entry.id());
      CallContext entry_ctx = call;
      Empty none;
      return DeleteMsgRuleEndpoints(entry_ctx, one, none);
    };
    return nodegroup::BatchDelete(*batch_ctx, req, {RuleEndpointGvr().resource, gvk.group, gvk.version}, entry_delete,
                                  resp);
  }

  static void Handle(grpcserver::ServiceBuilder service, std::shared_ptr<RuleEndpointService> impl) {
    service.Handle("CreateMsgRuleEndpoints", impl, &RuleEndpointService::CreateMsgRuleEndpoints)
        .Handle("ListAllMsgRuleEndpoints", impl, &RuleEndpointService::ListAllMsgRuleEndpoints)
        .Handle("ListMsgRuleEndpoints", impl, &RuleEndpointService::ListMsgRuleEndpoints)
        .Handle("DeleteMsgRuleEndpoints", impl, &RuleEndpointService::DeleteMsgRuleEndpoints)
        .Handle("BatchDeleteMsgRuleEndpoints", impl, &RuleEndpointService::BatchDeleteMsgRuleEndpoints);
  }

 private:
  CustomResourceCalls calls_;
  WorkspaceAccess access_;
};

}  // namespace vorn::portune::biz::rule
