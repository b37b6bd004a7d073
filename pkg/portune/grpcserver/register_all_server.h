// The services the server registers, table by table.
#pragma once

#include "pkg/domainobj/config/portune_config.h"
#include "pkg/integration/platform/integrations.h"
#include "pkg/portune/grpcserver/service_registry.h"

namespace vorn::portune::grpcserver {

// In this order: the system services, core v1alpha1 and v1alpha2, core
// v1beta1 and v1beta2, batch.
// Services keep what they take from `platform`, which outlives the server.
void RegisterAllServer(ServiceRegistry& registry, const domainobj::config::GRPCServerConfig& cfg,
                       const integration::platform::Integrations& platform);

}  // namespace vorn::portune::grpcserver
