// Runs the module "grpc-server" on the port given as the only argument.
#include <string>

#include "pkg/module/module.h"
#include "pkg/portune/grpcserver/register.h"
#include "pkg/utils/logging/logging.h"

int main(int argc, char** argv) {
  vorn::utils::logging::InitProcessLogging(argv[0]);
  if (argc != 2) return 2;
  vorn::domainobj::config::GRPCServerConfig cfg;
  cfg.port = std::stoll(argv[1]);
  vorn::module::Framework framework;
  vorn::portune::grpcserver::Register(cfg, framework);
  framework.Modules().front()->Start();
  return 0;
}
