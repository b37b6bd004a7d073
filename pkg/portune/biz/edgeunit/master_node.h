// The nodes of an edge unit's member cluster, seen through the
// container-management service: the default cloud-core address (the first
// control-plane node's internal address) and the edge nodes that need an
// upgrade to the unit's KubeEdge version.
#pragma once

#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/integration/kube/edge_unit_informer.h"
#include "quarn.io/api/v1alpha1/quarn_core.client.h"

namespace vorn::portune::biz::edgeunit {

using QuarnCore = ::quarn::io::api::v1alpha1::CoreClient;

// Set, with an empty value, on the nodes whose kubelet version is not the
// unit's KubeEdge version.
inline constexpr std::string_view kNeedUpgradeAnnotation = "vorn.io/need-upgrade";

// The control-plane label first, then the older master label. Plain errors
// (code Unknown); callers wrap them.
absl::StatusOr<std::string> FirstMasterNodeIP(const domainobj::keys::CallContext& ctx, QuarnCore& core,
                                              const std::string& cluster);

// The edge nodes of the request's cluster (cluster, page, page size, name and
// label selector are passed on; the selector gains the edge-node label).
absl::StatusOr<::quarn::io::api::core::v1alpha1::ListNodesResponse> ListNode(
    const domainobj::keys::CallContext& ctx, QuarnCore& core, const integration::kube::EdgeUnitInformer& informer,
    const ::quarn::io::api::core::v1alpha1::ListNodesRequest& request);

}  // namespace vorn::portune::biz::edgeunit
