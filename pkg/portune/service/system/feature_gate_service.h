// The installation's feature gates, as its dynamic properties list them.
#pragma once

#include <memory>

#include "absl/status/status.h"
#include "google/protobuf/empty.pb.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/integration/dynamicproperties/dynamic_properties.h"
#include "system/v1alpha1/types/types.pb.h"

namespace vorn::portune::service::system {

class FeatureGateService {
 public:
  explicit FeatureGateService(std::shared_ptr<const integration::dynamicproperties::Reader> properties)
      : properties_(std::move(properties)) {}

  // The gates in stored order; Internal when they cannot be read.
  absl::Status List(domainobj::keys::CallContext& ctx, const google::protobuf::Empty& request,
                    ::vorn::io::api::system::v1alpha1::types::FeatureGatesResponse& response);

 private:
  std::shared_ptr<const integration::dynamicproperties::Reader> properties_;
};

}  // namespace vorn::portune::service::system
