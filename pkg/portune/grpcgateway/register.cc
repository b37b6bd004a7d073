/*
 * Hands the gateway module to the framework and renders the two config blocks as one-line records
 * for the log. Register formats both, then builds the module over the gateway block and moves the
 * dependencies into it.
 */
#include "pkg/portune/grpcgateway/register.h"

#include "glog/logging.h"

namespace vorn::portune::grpcgateway {
namespace {
// std::to_string would print a bool as 1 or 0.
const char* Bool(bool b) { return b ? "true" : "false"; }
}  // namespace

std::string FormatRecord(const domainobj::config::GRPCGatewayConfig& c) {
  return "{" + std::string(Bool(c.enable)) + " " + std::to_string(c.port) + " " + std::to_string(c.read_timeout) + " " +
         Bool(c.access_log) + " " + Bool(c.swagger) + "}";
}

std::string FormatRecord(const domainobj::config::GRPCServerConfig& c) {
  // The edge unit block nests in its own braces: port 9090, no audit and repos a, b, c, d give
  // {9090 false {a b c d}}.
  const auto& e = c.edgeunit_config;
  return "{" + std::to_string(c.port) + " " + Bool(c.enable_audit) + " {" + e.kubeedge_helm_repo + " " +
         e.kubeedge_image_repo + " " + e.vorn_helm_repo + " " + e.vorn_image_repo + "}}";
}

absl::Status Register(const domainobj::config::PortuneConfig& config, module::Framework& framework,
                      GatewayDependencies deps) {
  VLOG(3) << "config: " << FormatRecord(config.modules.gateway) << "; grpc confg: " << FormatRecord(config.modules.server);
  framework.Register(std::make_unique<GRPCGateway>(config.modules.gateway, std::move(deps)));
  return absl::OkStatus();
}

}  // namespace vorn::portune::grpcgateway
