#include "cmd/portune/app/register_modules.h"

namespace vorn::cmd::portune {

std::vector<absl::Status> RegisterModules(const domainobj::config::PortuneConfig& config, module::Framework& framework) {
  std::vector<absl::Status> errs;
  // RPC server, HTTP gateway, admission webhook.
  return errs;
}

}  // namespace vorn::cmd::portune
