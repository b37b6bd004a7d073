// The KubeEdge versions an edge unit can install, as the installation's
// dynamic properties list them.
#pragma once

#include <memory>

#include "absl/status/status.h"
#include "google/protobuf/empty.pb.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/integration/dynamicproperties/dynamic_properties.h"
#include "system/v1alpha1/types/types.pb.h"

namespace vorn::portune::service::system {

class AddonVersionService {
 public:
  explicit AddonVersionService(std::shared_ptr<const integration::dynamicproperties::Reader> properties)
      : properties_(std::move(properties)) {}

  // The versions in stored order; Internal when the properties cannot be read.
  absl::Status KubeEdgeVersions(domainobj::keys::CallContext& ctx, const google::protobuf::Empty& request,
                                ::vorn::io::api::system::v1alpha1::types::KubeEdgeVersionsResponse& response);

 private:
  std::shared_ptr<const integration::dynamicproperties::Reader> properties_;
};

}  // namespace vorn::portune::service::system
