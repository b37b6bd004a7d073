// Reading KubeEdge rule endpoints (rules.kubeedge.io/v1, namespaced) back
// into a version's messages, for the rule-endpoint service and for the
// endpoint annotation of the rule service.
#pragma once

#include <string_view>
#include <type_traits>
#include <utility>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "pkg/domainobj/access/decision.h"
#include "pkg/integration/crds/ruleendpoint/v1alpha2/ruleendpoint.h"
#include "pkg/integration/quarn/custom_resource_calls.h"
#include "pkg/integration/quarn/shown_objects.h"
#include "pkg/portune/biz/nodegroup/own_json.h"
#include "pkg/portune/biz/nodegroup/quarn_failure.h"
#include "pkg/utils/slices/paging.h"

namespace vorn::portune::biz::rule {

namespace access = ::vorn::domainobj::access;
namespace apiext = integration::quarn::apiext;
using ApiextensionsClient = ::quarn::io::api::v1alpha1::ApiextensionsClient;
using apiext::ListCustomResourcesRequest;
using domainobj::keys::CallContext;
using integration::quarn::CustomResourceCalls;

inline integration::crds::GroupVersionResource RuleEndpointGvr() {
  return integration::crds::ruleendpoint::v1alpha2::GetRuleEndpointGVR();
}

// Internal "parse ruleendpoint detail failed: <decoder's text>".
template <class RuleEndpoint>
absl::StatusOr<RuleEndpoint> BuildRuleEndpoint(std::string_view json) {
  RuleEndpoint endpoint;
  if (absl::Status st = nodegroup::DecodeOwnJSON(json, &endpoint); !st.ok()) {
    return absl::InternalError(absl::StrCat("parse ruleendpoint detail failed: ", st.message()));
  }
  return endpoint;
}

// The endpoints of one list call in its order with its paging, those of
// the namespaces `shown` leaves out dropped before they are read (by the
// namespace beside each or the one its text names) and once decoded (by
// its own). The
// call's failure keeps its code ("qrnApiextensionCli list ruleEndpoint
// failed: ..."); an endpoint that does not decode fails the whole list
// (Internal "buildRuleEndpoint failed: ...").
template <class ListResponse>
absl::StatusOr<ListResponse> QuarnListRuleEndpoints(
    const CallContext& ctx, const CustomResourceCalls& calls, const ListCustomResourcesRequest& req,
    const domainobj::access::ListFilter& shown = domainobj::access::ListFilter::All()) {
  using RuleEndpoint = std::remove_cvref_t<decltype(std::declval<ListResponse>().items(0))>;
  apiext::ListCustomResourcesResponse answer;
  absl::Status st = calls.List(ctx, req, answer);
  if (!st.ok()) return integration::quarn::CallError(st, "qrnApiextensionCli list ruleEndpoint failed");
  integration::quarn::KeepObjectsShown(*answer.mutable_items(), shown);
  ListResponse out;
  for (const auto& item : answer.items()) {
    auto endpoint = BuildRuleEndpoint<RuleEndpoint>(item.data());
    if (!endpoint.ok()) return nodegroup::Wrapped(absl::StatusCode::kInternal, "buildRuleEndpoint failed", endpoint.status());
    *out.add_items() = std::move(*endpoint);
  }
  integration::quarn::KeepDecodedShown(*out.mutable_items(), shown);
  *out.mutable_pagination() = utils::slices::NewRespPaginationWithQuarn<
      std::remove_cvref_t<decltype(out.pagination())>>(answer.has_pagination() ? &answer.pagination() : nullptr);
  return out;
}

}  // namespace vorn::portune::biz::rule
