#include "pkg/portune/testing/rest_stand.h"

#include <chrono>

#include "pkg/portune/grpcgateway/middleware/authz/direct_call_authorizer.h"
#include "pkg/portune/grpcgateway/pipeline_upstream.h"
#include "pkg/portune/testing/fake_authz.h"

namespace vorn::portune::testing {

namespace gw = grpcgateway;

RestStand::~RestStand() {
  if (server_) server_->Shutdown();
}

absl::Status RestStand::Start(RestStandOptions options) {
  auto table = std::make_shared<FakeConfigMapReader>();
  table->Set(options.permission_table);
  validation_ = std::make_shared<gw::middleware::authz::OmbrixValidation>(
      gw::middleware::authz::APIPermissionStore(table, "vorn-system", "api-permission-config"), GatewayView(sdk_),
      std::make_shared<FakeTokenVerifier>());
  if (!validation_->WaitUntilReady(std::chrono::seconds(10))) {
    return absl::DeadlineExceededError("the permission table did not load");
  }

  grpcserver::PipelineOptions pipeline_options;
  if (options.authorize_direct_calls) {
    pipeline_options.authorizer = std::make_shared<gw::middleware::authz::DirectCallAuthorizer>(validation_);
  }
  pipeline_ = std::make_shared<grpcserver::CallPipeline>(std::move(pipeline_options));
  if (options.register_services) options.register_services(pipeline_->Registry());
  if (!pipeline_->Registry().Errors().empty()) return pipeline_->Registry().Errors().front();
  pipeline_->StartServing();

  gw_cfg_ = std::move(options.gateway);
  gw::GatewayDependencies deps;
  deps.upstream = options.upstream ? std::move(options.upstream) : std::make_shared<gw::PipelineUpstream>(pipeline_);
  deps.validator = validation_;
  deps.services = std::move(options.services);
  if (options.access_log) deps.log_formatter.logger = std::move(options.access_log);
  gateway_ = std::make_unique<gw::GRPCGateway>(gw_cfg_, std::move(deps));
  auto handler = gateway_->Route();
  if (!handler.ok()) return handler.status();
  auto listen = gw::GRPCGateway::ListenOptions(gw_cfg_);
  listen.host = "127.0.0.1";
  listen.port = 0;
  auto server = utils::httpserver::Server::Start(listen, *handler);
  if (!server.ok()) return server.status();
  server_ = std::move(*server);
  return absl::OkStatus();
}

HttpAnswer RestStand::Do(const std::string& method, const std::string& path, const std::string& body,
                         const std::vector<std::pair<std::string, std::string>>& headers) {
  grpcgateway::testing::HttpClient client(server_->Port());
  return client.Do(method, path, body, headers);
}

HttpAnswer RestStand::As(const std::string& user, const std::string& method, const std::string& path,
                         const std::string& body) {
  return Do(method, path, body, {{"Authorization", "Bearer " + user}});
}

}  // namespace vorn::portune::testing
