#include "cmd/portune/app/register_modules.h"

#include "pkg/portune/grpcserver/register.h"

namespace vorn::cmd::portune {

std::vector<absl::Status> RegisterModules(const domainobj::config::PortuneConfig& config, module::Framework& framework) {
  std::vector<absl::Status> errs;
  // RPC server, HTTP gateway, admission webhook.
  // The gateway calls the RPC server's pipeline in-process.
  [[maybe_unused]] auto pipeline = vorn::portune::grpcserver::Register(config.modules.server, framework);
  return errs;
}

}  // namespace vorn::cmd::portune
