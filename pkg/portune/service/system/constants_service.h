// The defaults a client offers for a new edge unit: repositories from the
// server's configuration, registry, ports and download address from the
// installation's dynamic properties, read on every call.
#pragma once

#include <memory>

#include "absl/status/status.h"
#include "google/protobuf/empty.pb.h"
#include "pkg/domainobj/config/portune_config.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/integration/dynamicproperties/dynamic_properties.h"
#include "system/v1alpha1/types/types.pb.h"

namespace vorn::portune::service::system {

class ConstantsService {
 public:
  ConstantsService(const domainobj::config::GRPCServerConfig& cfg,
                   std::shared_ptr<const integration::dynamicproperties::Reader> properties);

  // Internal with the reader's text when the properties cannot be read.
  absl::Status Get(domainobj::keys::CallContext& ctx, const google::protobuf::Empty& request,
                   ::vorn::io::api::system::v1alpha1::types::ConstsResponse& response);

 private:
  // Copied: the configuration is fixed once loaded.
  const domainobj::config::EdgeUnit edgeunit_config_;
  std::shared_ptr<const integration::dynamicproperties::Reader> properties_;
};

std::shared_ptr<ConstantsService> NewConstantsService(
    const domainobj::config::GRPCServerConfig& cfg,
    std::shared_ptr<const integration::dynamicproperties::Reader> properties);

}  // namespace vorn::portune::service::system
