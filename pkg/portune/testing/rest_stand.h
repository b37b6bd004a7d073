// The REST stack in-process, as the program wires it: the gateway with its
// authorization (the permission table from a fake ConfigMap, tokens
// "Bearer <user>", the one fake workspace SDK) in front of the real call
// pipeline, served on a loopback port. Services and the gateway's table come
// from the test; the same fake SDK serves the services and the gateway.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "pkg/domainobj/config/portune_config.h"
#include "pkg/portune/grpcgateway/grpc_gateway.h"
#include "pkg/portune/authorization/validator.h"
#include "pkg/portune/grpcgateway/service_table.h"
#include "pkg/portune/grpcgateway/testdata/http_client.h"
#include "pkg/portune/grpcserver/call_pipeline.h"
#include "pkg/portune/testing/fake_workspace_sdk.h"
#include "pkg/utils/httpserver/server.h"

namespace vorn::portune::testing {

using grpcgateway::testing::HttpAnswer;

struct RestStandOptions {
  // The gateway's table rows, e.g. grpcgateway::CoreServices().
  std::vector<grpcgateway::GRPCServiceInfo> services;
  // Registers the services behind the pipeline.
  std::function<void(grpcserver::ServiceRegistry&)> register_services;
  // The "config.yaml" of the API-permission ConfigMap.
  std::string permission_table = "apiPermissions: []\n";
  // The gateway's settings; the access log is off unless a test turns it on.
  domainobj::config::GRPCGatewayConfig gateway = [] {
    domainobj::config::GRPCGatewayConfig cfg;
    cfg.access_log = false;
    return cfg;
  }();
  // Receives the access log's lines; empty: standard output.
  std::function<void(const std::string&)> access_log;
  // Where the gateway's calls go; null: the call pipeline.
  std::shared_ptr<grpcgateway::mux::Upstream> upstream;
  // Direct gRPC calls to the pipeline are authorized as the program does.
  bool authorize_direct_calls = false;
};

class RestStand {
 public:
  RestStand() = default;
  RestStand(const RestStand&) = delete;
  RestStand& operator=(const RestStand&) = delete;
  ~RestStand();

  // Returns once the port serves and the permission table has loaded.
  absl::Status Start(RestStandOptions options);

  HttpAnswer Do(const std::string& method, const std::string& path, const std::string& body = "",
                const std::vector<std::pair<std::string, std::string>>& headers = {});
  // As the user of the token "Bearer <user>".
  HttpAnswer As(const std::string& user, const std::string& method, const std::string& path,
                const std::string& body = "");

  // Set users, grants and resources before the calls start.
  const std::shared_ptr<FakeWorkspaceSDK>& sdk() const { return sdk_; }
  int port() const { return server_->Port(); }
  // For a gRPC door on the same pipeline.
  const std::shared_ptr<grpcserver::CallPipeline>& pipeline() const { return pipeline_; }

 private:
  std::shared_ptr<FakeWorkspaceSDK> sdk_ = std::make_shared<FakeWorkspaceSDK>();
  domainobj::config::GRPCGatewayConfig gw_cfg_;
  std::shared_ptr<grpcserver::CallPipeline> pipeline_;
  std::shared_ptr<authorization::OmbrixValidation> validation_;
  std::unique_ptr<grpcgateway::GRPCGateway> gateway_;
  std::unique_ptr<utils::httpserver::Server> server_;
};

}  // namespace vorn::portune::testing
