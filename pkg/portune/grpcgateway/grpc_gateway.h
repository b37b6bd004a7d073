// The module "grpc-gateway": the product's API as REST/JSON on the gateway
// port, with the health and readiness probes and the Swagger UI.
//   /apis/...    the REST routes of the service table
//   /swagger/... the UI and the OpenAPI documents (when `swagger` is on)
//   /healthz, /readyz  GET, 200 with an empty body
// A path that is not clean is redirected (301) to its clean form; other
// paths answer 404 "404 page not found".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "pkg/domainobj/config/portune_config.h"
#include "pkg/module/module.h"
#include "pkg/portune/grpcgateway/handler/swagger.h"
#include "pkg/portune/grpcserver/interceptor/authorizer.h"
#include "pkg/portune/grpcgateway/middleware/logger.h"
#include "pkg/portune/grpcgateway/mux/serve_mux.h"
#include "pkg/portune/grpcgateway/service_table.h"
#include "pkg/utils/httpserver/server.h"

namespace vorn::portune::grpcgateway {

struct GatewayDependencies {
  // Where the decoded calls go: the server's call pipeline.
  std::shared_ptr<mux::Upstream> upstream;
  // The authorization of the REST requests no route takes; the call
  // pipeline authorizes the routed ones.
  std::shared_ptr<grpcserver::interceptor::Authorizer> authorizer;
  // The services reachable over REST, in registration order.
  std::vector<GRPCServiceInfo> services = AllServices();
  // The access log's formatter (defaults: standard output).
  middleware::DefaultLogFormatter log_formatter;
  // The gateway port, bound by the program before it waited for anything;
  // unset, Start binds it first.
  utils::httpserver::HeldPort port;
};

class GRPCGateway final : public module::Module {
 public:
  // `cfg` outlives the module.
  GRPCGateway(const domainobj::config::GRPCGatewayConfig& cfg, GatewayDependencies deps);

  std::string Name() const override { return "grpc-gateway"; }
  std::string Group() const override { return "grpc"; }
  // Always on, whatever the configuration says.
  bool Enable() const override { return true; }
  // Holds the port (binding it unless it is held already), builds the
  // routes, listens on every interface and serves until the process ends;
  // a route that cannot be built or a port that cannot be bound or
  // listened on ends the process.
  void Start() override;

  // The gateway's request handler (what Start serves). Fails with "failed to
  // register <name> handler: <cause>" when a service's routes do not build.
  absl::StatusOr<utils::httpserver::Handler> Route();

  // The listener's settings for the configuration.
  static utils::httpserver::ServerOptions ListenOptions(const domainobj::config::GRPCGatewayConfig& cfg);
  // Binds the gateway port without listening; the error is the listener's.
  static absl::StatusOr<utils::httpserver::HeldPort> BindPort(const domainobj::config::GRPCGatewayConfig& cfg);

 private:
  absl::Status RegisterAllServer(mux::ServeMux& mux, std::vector<const google::protobuf::ServiceDescriptor*>& services);

  const domainobj::config::GRPCGatewayConfig& cfg_;
  GatewayDependencies deps_;
  std::shared_ptr<mux::ServeMux> mux_;
  std::shared_ptr<handler::LazySwaggerTree> swagger_;
};

// Go's path cleaning for a router: "" is "/", "." and ".." segments and
// doubled slashes are removed, a trailing slash is kept.
std::string CleanPath(std::string_view path);
// True when CleanPath(path) is the path itself, found without building it.
bool IsCleanPath(std::string_view path);

}  // namespace vorn::portune::grpcgateway
