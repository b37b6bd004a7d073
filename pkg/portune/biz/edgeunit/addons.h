// Which of the product's edge add-ons the member cluster of an edge unit has
// installed, read from its Helm releases.
#pragma once

#include <map>
#include <string>

#include <grpcpp/client_context.h>

#include "absl/status/statusor.h"
#include "quarn.io/api/v1alpha1/quarn.grpc.pb.h"
#include "staging/src/vorn.io/api/crds/core/v1beta1/types.h"

namespace vorn::portune::biz::edgeunit {

// Always "edgemesh", "veyra-agent" and "veyra-edge-agent"; a failed listing
// keeps the service's code: "list helm release failed: <cause>".
absl::StatusOr<std::map<std::string, ::vorn::api::crds::core::v1beta1::EdgeUnitAddonInfo>> GetEdgeUnitAddons(
    grpc::ClientContext* ctx, ::quarn::io::api::v1alpha1::Addon::StubInterface& addon, const std::string& cluster);

}  // namespace vorn::portune::biz::edgeunit
