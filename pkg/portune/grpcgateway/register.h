// Registration of the gateway with the module framework.
#pragma once

#include "pkg/domainobj/config/portune_config.h"
#include "pkg/module/module.h"
#include "pkg/portune/grpcgateway/grpc_gateway.h"

namespace vorn::portune::grpcgateway {

// Logs the gateway and server blocks at verbosity 3 and registers the
// module "grpc-gateway". `config` outlives the module.
absl::Status Register(const domainobj::config::PortuneConfig& config, module::Framework& framework,
                      GatewayDependencies deps);

// "{true 8080 0 true true}": a record's fields in order between braces.
std::string FormatRecord(const domainobj::config::GRPCGatewayConfig& cfg);
std::string FormatRecord(const domainobj::config::GRPCServerConfig& cfg);

}  // namespace vorn::portune::grpcgateway
