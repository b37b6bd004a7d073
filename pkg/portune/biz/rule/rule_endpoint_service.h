// The five RuleEndpoints RPCs, once for both API versions. `M` names the
// version's messages (see the service folders). Reach is asked as the rule
// service's is (see RuleService).
#pragma once

#include <memory>
#include <tuple>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "common/v1alpha1/batchresource.pb.h"
#include "google/protobuf/empty.pb.h"
#include "pkg/domainobj/access/call_reach.h"
#include "pkg/portune/biz/batchtask/batch_delete.h"
#include "pkg/portune/biz/nodegroup/batch_entries.h"
#include "pkg/integration/userresources/workspace_resources.h"
#include "pkg/portune/biz/rule/rule_endpoints.h"
#include "pkg/ports/rpc_list.h"

namespace vorn::portune::biz::rule {

// Serves create, list, delete and batch delete of rule endpoints by passing them to the
// custom-resource API of the cluster each request names. Create sends the message as JSON and
// answers with what the cluster returned, while both list methods share one body that first
// obtains the caller's namespace filter. DeleteMsgRuleEndpoints makes no access check itself, so
// the batch asks about each entry's namespace before calling it. Between calls the class holds
// just its two clients, `calls_` for the objects and `wscli_` for the access questions.
template <class M>
class RuleEndpointService {
 public:
  using Empty = google::protobuf::Empty;
  using BatchRequest = ::vorn::io::api::common::v1alpha1::BatchResourceRequest;
  using BatchResponse = ::vorn::io::api::common::v1alpha1::BatchResourceResponse;

  RuleEndpointService(std::shared_ptr<ApiextensionsClient> apiextensions_client,
                      std::shared_ptr<integration::userresources::VisibleWorkspaceResources> wscli)
      : calls_(std::move(apiextensions_client), RuleEndpointGvr()), wscli_(std::move(wscli)) {}

  absl::Status CreateMsgRuleEndpoints(CallContext& ctx, const typename M::CreateRuleEndpointRequest& req,
                                      typename M::RuleEndpoint& resp) {
    const auto gvk = integration::crds::ruleendpoint::v1alpha2::GetRuleEndpointGVK();
    typename M::RuleEndpoint endpoint;
    // Type identity comes from the resource definition and not from the caller, as just metadata
    // and spec are copied from the request.
    endpoint.set_apiversion(gvk.APIVersion());
    endpoint.set_kind(gvk.kind);
    if (req.has_metadata()) *endpoint.mutable_metadata() = req.metadata();
    if (req.has_spec()) *endpoint.mutable_spec() = req.spec();
    auto object = nodegroup::EncodeOwnJSON(endpoint);
    if (!object.ok()) return absl::InternalError(absl::StrCat("marshal ruleEndpoint data error: ", object.status().message()));
    apiext::CreateCustomResourceResponse answer;
    // The target namespace is the request's own field. The metadata copied above travels inside
    // the object and is not compared with it here.
    absl::Status st = calls_.Create(ctx, req.cluster(), req.namespace_(), *object, answer);
    if (!st.ok()) return integration::quarn::CallError(st, "create ruleEndpoint failed");
    // The object already exists in the cluster at this point, so a decoding error does not mean
    // that nothing was created. `resp` is assigned only after decoding succeeds.
    auto created = BuildRuleEndpoint<typename M::RuleEndpoint>(answer.data());
    if (!created.ok()) return created.status();
    resp = std::move(*created);
    return absl::OkStatus();
  }

  // The route names no namespace: every namespace unless the query names
  // one.
  absl::Status ListAllMsgRuleEndpoints(CallContext& ctx, const typename M::ListRuleEndpointRequest& req,
                                       typename M::ListRuleEndpointResponse& resp) {
    return ListMsgRuleEndpoints(ctx, req, resp);
  }

  absl::Status ListMsgRuleEndpoints(CallContext& ctx, const typename M::ListRuleEndpointRequest& req,
                                    typename M::ListRuleEndpointResponse& resp) {
    // Obtained before the cluster is called, so a caller whose access check fails costs no list
    // request.
    auto shown = access::CallListFilter(ctx, *wscli_, req.cluster(), req.namespace_());
    if (!shown.ok()) return shown.status();
    // The cluster pages first and the filter drops afterwards. If 4 of 10 objects on a page lie in
    // hidden namespaces, the caller gets 6, with the paging still as the cluster reported it.
    auto list = QuarnListRuleEndpoints<typename M::ListRuleEndpointResponse>(
        ctx, calls_, calls_.ListRequest(req.cluster(), req.namespace_(), {req.page(), req.page_size(), req.name(), true}),
        *shown);
    if (!list.ok()) return list.status();
    resp = std::move(*list);
    return absl::OkStatus();
  }

  absl::Status DeleteMsgRuleEndpoints(CallContext& ctx, const typename M::DeleteRuleEndpointRequest& req, Empty&) {
    // An empty name would address the whole collection.
    if (req.name().empty()) return absl::InvalidArgumentError("name is required");
    // The name is known to be non-empty here, and access must have been settled by whoever calls
    // this method.
    absl::Status st = calls_.Delete(ctx, req.cluster(), req.namespace_(), req.name());
    if (!st.ok()) return integration::quarn::CallError(st, "delete ruleEndpoint failed");
    return absl::OkStatus();
  }

  absl::Status BatchDeleteMsgRuleEndpoints(CallContext& ctx, const BatchRequest& req, BatchResponse& resp) {
    const auto gvk = integration::crds::ruleendpoint::v1alpha2::GetRuleEndpointGVK();
    // Captures `req` and `this` by reference, so it must not be kept or run after this method
    // returns.
    auto entry_delete = [&](const CallContext& call, const nodegroup::common::DataSpec& entry) {
      // Asked per entry because a batch can span namespaces. An entry that is refused returns here
      // and never reaches the cluster.
      if (auto st = access::CheckCallReach(call, *wscli_, req.cluster(), entry.namespace_()); !st.ok()) return st;
      typename M::DeleteRuleEndpointRequest one;
      one.set_cluster(req.cluster());
      one.set_namespace_(entry.namespace_());
      one.set_name(entry.id());
      // The single delete takes a mutable context while the batch hands over a const one. The copy
      // also keeps changes made for one entry away from the others.
      CallContext entry_ctx = call;
      Empty none;
      // Going through the single delete keeps its empty-name guard, so an entry with an empty id
      // ends as InvalidArgument.
      return DeleteMsgRuleEndpoints(entry_ctx, one, none);
    };
    return batchtask::BatchDelete(nodegroup::EntriesCall(ctx), req,
                                    {.resource = RuleEndpointGvr().resource, .api_group = gvk.group, .api_version = gvk.version},
                                    entry_delete, resp);
  }

  // A tuple is needed because each method pointer has its own request and response types. The
  // names are plain strings, so renaming a method does not update them, and a method left out here
  // is missing from the list.
  static auto Rpcs() {
    return std::tuple{ports::Rpc{"CreateMsgRuleEndpoints", &RuleEndpointService::CreateMsgRuleEndpoints},
                        ports::Rpc{"ListAllMsgRuleEndpoints", &RuleEndpointService::ListAllMsgRuleEndpoints},
                        ports::Rpc{"ListMsgRuleEndpoints", &RuleEndpointService::ListMsgRuleEndpoints},
                        ports::Rpc{"DeleteMsgRuleEndpoints", &RuleEndpointService::DeleteMsgRuleEndpoints},
                        ports::Rpc{"BatchDeleteMsgRuleEndpoints", &RuleEndpointService::BatchDeleteMsgRuleEndpoints}};
  }

 private:
  CustomResourceCalls calls_;
  std::shared_ptr<integration::userresources::VisibleWorkspaceResources> wscli_;
};

}  // namespace vorn::portune::biz::rule
