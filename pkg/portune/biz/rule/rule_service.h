// The six Rules RPCs, once for both API versions. `M` names the version's
// messages and its data: the annotation key of the endpoint information and
// the word its texts use for a rule ("rule" or "newRule"). The authorization
// step has asked the cluster and namespace the request names; a list naming
// no namespace shows only the namespaces the caller reaches, and each entry
// of a batch delete is asked about its own namespace.
#pragma once

#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "common/v1alpha1/batchresource.pb.h"
#include "google/protobuf/empty.pb.h"
#include "pkg/domainobj/access/call_reach.h"
#include "pkg/integration/crds/rule/v1alpha2/rule.h"
#include "pkg/portune/biz/batchtask/batch_delete.h"
#include "pkg/portune/biz/nodegroup/batch_entries.h"
#include "pkg/portune/biz/rule/endpoint_annotation.h"
#include "pkg/integration/quarn/shown_objects.h"
#include "pkg/integration/userresources/workspace_resources.h"
#include "pkg/portune/biz/rule/rule_endpoints.h"
#include "pkg/ports/rpc_list.h"

namespace vorn::portune::biz::rule {

// Serves create, get, list, delete and batch delete of rules through the custom-resource API of
// the cluster each request names. Get and list also fetch the rule endpoints and annotate every
// rule they return with the type and location of its source and target, so each depends on a
// second cluster call succeeding. Both list methods share one body, which filters the raw objects
// first and the decoded rules again at the end. DeleteMsgRules makes no access check itself, so
// the batch asks about each entry's namespace before calling it. The members are clients fixed at
// construction, and no results are cached between calls.
template <class M>
class RuleService {
 public:
  using Empty = google::protobuf::Empty;
  using BatchRequest = ::vorn::io::api::common::v1alpha1::BatchResourceRequest;
  using BatchResponse = ::vorn::io::api::common::v1alpha1::BatchResourceResponse;

  // The client is copied into `rules_` and moved into `endpoints_`. Members are initialized in the
  // order they are declared, so `rules_` must stay declared ahead of `endpoints_`, or it would
  // receive an emptied pointer.
  RuleService(std::shared_ptr<ApiextensionsClient> apiextensions_client,
              std::shared_ptr<integration::userresources::VisibleWorkspaceResources> wscli)
      : rules_(apiextensions_client, integration::crds::rule::v1alpha2::GetRuleGVR()),
        endpoints_(std::move(apiextensions_client), RuleEndpointGvr()),
        wscli_(std::move(wscli)) {}

  // Internal "parse <word> detail failed: <decoder's text>".
  static absl::StatusOr<typename M::Rule> BuildRule(std::string_view json) {
    // Shared by create, get and list. Get and list put "buildRule failed" around its error, while
    // create returns it as it is.
    typename M::Rule rule;
    if (absl::Status st = nodegroup::DecodeOwnJSON(json, &rule); !st.ok()) {
      return absl::InternalError(absl::StrCat("parse ", M::kRuleWord, " detail failed: ", st.message()));
    }
    return rule;
  }

  // The created rule as the cluster returned it, without the annotation.
  absl::Status CreateMsgRules(CallContext& ctx, const typename M::CreateRuleRequest& req, typename M::Rule& resp) {
    const auto gvk = integration::crds::rule::v1alpha2::GetRuleGVK();
    typename M::Rule rule;
    // Set here because the request's metadata and spec are all that is copied, which leaves the
    // caller no say in the object's type.
    rule.set_apiversion(gvk.APIVersion());
    rule.set_kind(gvk.kind);
    if (req.has_metadata()) *rule.mutable_metadata() = req.metadata();
    if (req.has_spec()) *rule.mutable_spec() = req.spec();
    auto object = nodegroup::EncodeOwnJSON(rule);
    if (!object.ok()) return absl::InternalError(absl::StrCat("marshal rule data error: ", object.status().message()));
    apiext::CreateCustomResourceResponse answer;
    // The request's namespace field decides where the rule goes, not the namespace inside the
    // copied metadata.
    absl::Status st = rules_.Create(ctx, req.cluster(), req.namespace_(), *object, answer);
    if (!st.ok()) return integration::quarn::CallError(st, "create rule failed");
    // The rule is already stored when this runs. An error from here on reports an unreadable
    // answer, not a failed creation, and a retry under the same name would meet the existing rule.
    auto created = BuildRule(answer.data());
    if (!created.ok()) return created.status();
    resp = std::move(*created);
    return absl::OkStatus();
  }

  // Fetches the rule before the endpoints, so a failed get returns without listing them. The
  // annotation is not optional: if the endpoint list fails, the whole get fails, although the rule
  // itself was read.
  absl::Status GetMsgRules(CallContext& ctx, const typename M::GetRuleRequest& req, typename M::Rule& resp) {
    if (req.name().empty()) return absl::InvalidArgumentError("name is required");
    apiext::GetCustomResourceJSONResponse answer;
    absl::Status st = rules_.Get(ctx, req.cluster(), req.namespace_(), req.name(), answer);
    if (!st.ok()) return integration::quarn::CallError(st, absl::StrCat("get ", M::kRuleWord, " detail failed"));
    // Endpoints are looked up in the namespace the request names, and no filter is passed because
    // this one namespace is already settled.
    auto endpoints = GetEndpointMap(ctx, req.cluster(), req.namespace_());
    if (!endpoints.ok()) return nodegroup::Wrapped(absl::StatusCode::kInternal, "getEndpointMap failed", endpoints.status());
    auto rule = BuildRule(answer.data());
    if (!rule.ok()) return nodegroup::Wrapped(absl::StatusCode::kInternal, "buildRule failed", rule.status());
    // With source "a" of type "rest" and target "b" not found, the annotation holds "cloud" and
    // "rest" for the source and empty strings for the target. A missing endpoint is therefore no
    // error.
    AddEndpointInfo(*rule, *endpoints, M::kAnnotationKey);
    resp = std::move(*rule);
    return absl::OkStatus();
  }

  // The route names no namespace: every namespace unless the query names
  // one.
  absl::Status ListAllMsgRules(CallContext& ctx, const typename M::ListRuleRequest& req,
                               typename M::ListRuleResponse& resp) {
    return ListMsgRules(ctx, req, resp);
  }

  absl::Status ListMsgRules(CallContext& ctx, const typename M::ListRuleRequest& req,
                            typename M::ListRuleResponse& resp) {
    // Obtained before any cluster call and used three times below: on the raw rules, on the
    // endpoints and on the decoded rules.
    auto shown = access::CallListFilter(ctx, *wscli_, req.cluster(), req.namespace_());
    if (!shown.ok()) return shown.status();
    apiext::ListCustomResourcesResponse answer;
    absl::Status st = rules_.List(
        ctx, rules_.ListRequest(req.cluster(), req.namespace_(), {req.page(), req.page_size(), req.name(), true}), answer);
    if (!st.ok()) return integration::quarn::CallError(st, "qrnApiextensionCli list ruleEndpoint failed");
    // The paging stays the cluster's answer.
    integration::quarn::KeepObjectsShown(*answer.mutable_items(), *shown);
    // Collected in a local and moved to `resp` at the end, so an error halfway through leaves the
    // caller's response untouched.
    typename M::ListRuleResponse out;
    *out.mutable_pagination() = utils::slices::NewRespPaginationWithQuarn<
        std::remove_cvref_t<decltype(out.pagination())>>(answer.has_pagination() ? &answer.pagination() : nullptr);
    // Counted after filtering, so a page with nothing left to show skips the endpoint list, and a
    // failure there cannot spoil an empty answer.
    if (answer.items_size() > 0) {
      // One map serves the whole page, which costs one extra list instead of one per rule. It gets
      // the same filter, so endpoints of hidden namespaces do not supply types.
      auto endpoints = GetEndpointMap(ctx, req.cluster(), req.namespace_(), *shown);
      if (!endpoints.ok()) return nodegroup::Wrapped(absl::StatusCode::kInternal, "getEndpointMap failed", endpoints.status());
      for (const auto& item : answer.items()) {
        auto rule = BuildRule(item.data());
        // A single rule that does not decode fails the entire list. Rules dropped by the first
        // filter are not decoded and so cannot cause this.
        if (!rule.ok()) return nodegroup::Wrapped(absl::StatusCode::kInternal, "buildRule failed", rule.status());
        AddEndpointInfo(*rule, *endpoints, M::kAnnotationKey);
        *out.add_items() = std::move(*rule);
      }
      // The first filter could judge only by what accompanies the raw text. This one goes by the
      // namespace in each decoded rule and removes those that still do not belong.
      integration::quarn::KeepDecodedShown(*out.mutable_items(), *shown);
    }
    resp = std::move(out);
    return absl::OkStatus();
  }

  absl::Status DeleteMsgRules(CallContext& ctx, const typename M::DeleteRuleRequest& req, Empty&) {
    // An empty name would address the whole collection.
    if (req.name().empty()) return absl::InvalidArgumentError("name is required");
    // Relies on the caller for access: the authorization step for a direct call, the check in
    // BatchDeleteMsgRules for an entry.
    absl::Status st = rules_.Delete(ctx, req.cluster(), req.namespace_(), req.name());
    if (!st.ok()) return integration::quarn::CallError(st, "delete rule failed");
    return absl::OkStatus();
  }

  absl::Status BatchDeleteMsgRules(CallContext& ctx, const BatchRequest& req, BatchResponse& resp) {
    const auto gvk = integration::crds::rule::v1alpha2::GetRuleGVK();
    // Holds `req` and `this` by reference and is therefore valid only while this method runs.
    auto entry_delete = [&](const CallContext& call, const nodegroup::common::DataSpec& entry) {
      // The batch request was asked about as a whole, but its entries may name different
      // namespaces, so the question is repeated with the entry's own before anything is deleted.
      if (auto st = access::CheckCallReach(call, *wscli_, req.cluster(), entry.namespace_()); !st.ok()) return st;
      typename M::DeleteRuleRequest one;
      one.set_cluster(req.cluster());
      one.set_namespace_(entry.namespace_());
      one.set_name(entry.id());
      // A private copy, since the single delete wants a mutable context and the one received is
      // const.
      CallContext entry_ctx = call;
      Empty none;
      // Reusing the single delete gives batch entries the same name check and the same error text
      // as a direct call.
      return DeleteMsgRules(entry_ctx, one, none);
    };
    // The resource name comes from the GVR, group and version from the GVK. They describe the type
    // to the batch helper, while the deletion itself happens in `entry_delete`.
    return batchtask::BatchDelete(nodegroup::EntriesCall(ctx), req,
                                    {.resource = integration::crds::rule::v1alpha2::GetRuleGVR().resource, .api_group = gvk.group, .api_version = gvk.version},
                                    entry_delete, resp);
  }

  // Pairs each name with its method pointer in a tuple, as the pointers differ in type. A new RPC
  // has to be added here too, or it will be absent from this list.
  static auto Rpcs() {
    return std::tuple{ports::Rpc{"CreateMsgRules", &RuleService::CreateMsgRules},
                        ports::Rpc{"GetMsgRules", &RuleService::GetMsgRules},
                        ports::Rpc{"ListAllMsgRules", &RuleService::ListAllMsgRules},
                        ports::Rpc{"ListMsgRules", &RuleService::ListMsgRules},
                        ports::Rpc{"DeleteMsgRules", &RuleService::DeleteMsgRules},
                        ports::Rpc{"BatchDeleteMsgRules", &RuleService::BatchDeleteMsgRules}};
  }

 private:
  // Every endpoint of the namespace (of every namespace `shown` shows when
  // it is empty) in one page; of two with one name the later in the list
  // wins.
  absl::StatusOr<EndpointTypes> GetEndpointMap(
      const CallContext& ctx, const std::string& cluster, const std::string& ns,
      const access::ListFilter& shown = access::ListFilter::All()) const {
    // Page 1 with the largest 32-bit signed size asks for everything at once, so no loop over
    // pages is needed. The empty name leaves the list unrestricted by name.
    ListCustomResourcesRequest q = endpoints_.ListRequest(cluster, ns, {1, 2147483647, ""});
    auto list = QuarnListRuleEndpoints<typename M::ListRuleEndpointResponse>(ctx, endpoints_, q, shown);
    // Get and list add "getEndpointMap failed" around this in turn, so the text tells which step
    // broke.
    if (!list.ok()) return nodegroup::Wrapped(absl::StatusCode::kInternal, "quarnListRuleEndpoints failed", list.status());
    EndpointTypes types;
    // Keyed by bare name, without the namespace. Assignment through operator[] overwrites an
    // earlier entry, which is what lets the later one win; emplace would keep the first.
    for (const auto& endpoint : list->items()) types[endpoint.metadata().name()] = endpoint.spec().ruleendpointtype();
    return types;
  }

  CustomResourceCalls rules_;
  // Used for reading alone, by GetEndpointMap. This service never creates or deletes endpoints.
  CustomResourceCalls endpoints_;
  std::shared_ptr<integration::userresources::VisibleWorkspaceResources> wscli_;
};

}  // namespace vorn::portune::biz::rule
