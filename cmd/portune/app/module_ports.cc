/*
 * Binds portune's ports one after another and gathers them in one `ModulePorts`; the first port
 * that cannot be bound ends the call with its error.
 */
#include "cmd/portune/app/module_ports.h"

#include <utility>

#include "pkg/portune/admission/global_admission.h"
#include "pkg/portune/grpcgateway/grpc_gateway.h"
#include "pkg/portune/grpcserver/rpc_server.h"

namespace vorn::cmd::portune {

absl::StatusOr<ModulePorts> BindModulePorts(const domainobj::config::PortuneConfig& config) {
  ModulePorts ports;
  auto server = vorn::portune::grpcserver::RpcServer::Bind("", config.modules.server.port);
  if (!server.ok()) return server.status();
  ports.server = std::move(*server);
  auto gateway = vorn::portune::grpcgateway::GRPCGateway::BindPort(config.modules.gateway);
  // The ports bound so far belong to the local `ports`, so an early return destroys them with it.
  if (!gateway.ok()) return gateway.status();
  ports.gateway = std::move(*gateway);
  // With the webhook disabled `ports.admission` stays default-constructed and the call still
  // succeeds.
  if (config.modules.admission.enable) {
    auto admission = vorn::portune::admission::BindPort(config.modules.admission, "");
    if (!admission.ok()) return admission.status();
    ports.admission = std::move(*admission);
  }
  return ports;
}

}  // namespace vorn::cmd::portune
