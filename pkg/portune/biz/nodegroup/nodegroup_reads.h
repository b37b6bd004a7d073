// Reading one node group's JSON, for the node-group service and for the
// edge-node deletion that takes a node out of its group.
#pragma once

#include <string>

#include "absl/status/statusor.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/integration/crds/schema.h"
#include "quarn.io/api/v1alpha1/quarn_apiextensions.client.h"

namespace vorn::portune::biz::nodegroup {

// The group's stored JSON. A failure keeps the call's code: "get NodeGroup
// failed: <call's text>".
absl::StatusOr<::quarn::io::api::apiextensions::v1alpha1::GetCustomResourceJSONResponse> GetNodeGroup(
    const domainobj::keys::CallContext& ctx, ::quarn::io::api::v1alpha1::ApiextensionsClient& cli,
    const integration::crds::GroupVersionResource& gvr, const std::string& cluster, const std::string& name);

}  // namespace vorn::portune::biz::nodegroup
