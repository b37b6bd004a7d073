// The services the server registers, table by table.
#pragma once

#include "pkg/domainobj/config/portune_config.h"
#include "pkg/portune/grpcserver/service_registry.h"

namespace vorn::portune::grpcserver {

// In this order: the system services, core v1alpha1 and v1alpha2, core
// v1beta1 and v1beta2, batch.
void RegisterAllServer(ServiceRegistry& registry, const domainobj::config::GRPCServerConfig& cfg);

}  // namespace vorn::portune::grpcserver
