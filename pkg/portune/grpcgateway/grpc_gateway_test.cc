#include "pkg/portune/grpcgateway/grpc_gateway.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/portune/grpcgateway/testdata/echo_upstream.h"
#include "pkg/portune/grpcgateway/testdata/http_client.h"
#include "pkg/portune/testing/fake_authz.h"
#include "pkg/portune/testing/fake_workspace_sdk.h"

namespace vorn::portune::grpcgateway {
namespace {

using testing::EchoUpstream;
using testing::HttpClient;

constexpr char kTable[] = R"(
apiPermissions:
- url: /apis/test.vorn.io/v1/clusters/{}/items/{}
  permission: item.get
  method: get
)";

class GatewayTest : public ::testing::Test {
 protected:
  void StartGateway(bool swagger) {
    cfg_.swagger = swagger;
    cm_ = std::make_shared<portune::testing::FakeConfigMapReader>();
    cm_->Set(std::string(kTable));
    sdk_ = std::make_shared<portune::testing::FakeWorkspaceSDK>();
    sdk_->SetUser("admin", {.global_roles = {"Admin"}});
    sdk_->SetUser("plain", {.workspaces = {1}});
    sdk_->SetResources(1, {{"c1", "", "cluster"}});
    validation_ = std::make_shared<middleware::authz::OmbrixValidation>(
        middleware::authz::APIPermissionStore(cm_, "vorn-system", "api-permission-config"), portune::testing::GatewayView(sdk_),
        std::make_shared<portune::testing::FakeTokenVerifier>());
    ASSERT_TRUE(validation_->WaitUntilReady(std::chrono::seconds(10)));
    upstream_ = std::make_shared<EchoUpstream>();
    GatewayDependencies deps;
    deps.upstream = upstream_;
    deps.validator = validation_;
    deps.services = {{"Items-v1", "vorn.io.test.gateway.v1.Items"}, {"Missing-v1", "vorn.io.test.gateway.v1.Nothing"}};
    deps.log_formatter.logger = [this](const std::string& line) {
      std::lock_guard lock(mu_);
      log_lines_.push_back(line);
    };
    gateway_ = std::make_unique<GRPCGateway>(cfg_, std::move(deps));
    auto handler = gateway_->Route();
    ASSERT_TRUE(handler.ok()) << handler.status();
    auto options = GRPCGateway::ListenOptions(cfg_);
    options.host = "127.0.0.1";
    options.port = 0;
    auto server = utils::httpserver::Server::Start(options, *handler);
    ASSERT_TRUE(server.ok()) << server.status();
    server_ = std::move(*server);
    client_ = std::make_unique<HttpClient>(server_->Port());
  }

  void TearDown() override {
    if (server_) server_->Shutdown();
  }

  size_t LogLines() {
    std::lock_guard lock(mu_);
    return log_lines_.size();
  }

  domainobj::config::GRPCGatewayConfig cfg_;
  std::shared_ptr<portune::testing::FakeConfigMapReader> cm_;
  std::shared_ptr<portune::testing::FakeWorkspaceSDK> sdk_;
  std::shared_ptr<middleware::authz::OmbrixValidation> validation_;
  std::shared_ptr<EchoUpstream> upstream_;
  std::unique_ptr<GRPCGateway> gateway_;
  std::unique_ptr<utils::httpserver::Server> server_;
  std::unique_ptr<HttpClient> client_;
  std::mutex mu_;
  std::vector<std::string> log_lines_;
};

TEST_F(GatewayTest, ProbesAndRouterRules) {
  StartGateway(true);
  auto healthz = client_->Do("GET", "/healthz");
  EXPECT_EQ(healthz.status, 200);
  EXPECT_EQ(healthz.body, "");
  EXPECT_EQ(client_->Do("GET", "/readyz").status, 200);
  EXPECT_EQ(LogLines(), 0u);
  auto post = client_->Do("POST", "/healthz");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.body, "");

  auto missing = client_->Do("GET", "/nothing");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");

  auto unclean = client_->Do("GET", "/apis//test.vorn.io/./v1/clusters/c1/items/n1?x=1");
  EXPECT_EQ(unclean.status, 301);
  EXPECT_EQ(unclean.headers["location"], "/apis/test.vorn.io/v1/clusters/c1/items/n1?x=1");

  HttpClient bad(server_->Port());
  EXPECT_EQ(bad.Do("GET", "/apis/test.vorn.io/v1/clusters/%zz/items").status, 400);
}

TEST_F(GatewayTest, RestCallsThroughTheLayers) {
  StartGateway(true);
  auto ok = client_->Do("GET", "/apis/test.vorn.io/v1/clusters/c1/items/n1", "",
                        {{"Authorization", "Bearer admin"}, {"Grpc-Metadata-Is-Admin", "false"}, {"User-Agent", "t/1"}});
  EXPECT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.headers["content-type"], "application/json");
  const auto md = upstream_->last_metadata();
  EXPECT_THAT(md.Values("is-admin"), ::testing::ElementsAre("true"));
  EXPECT_THAT(md.Values("api-path"), ::testing::ElementsAre("/apis/test.vorn.io/v1/clusters/c1/items/n1"));
  EXPECT_THAT(md.Values("audit-user-agent"), ::testing::ElementsAre("t/1"));
  EXPECT_EQ(LogLines(), 1u);

  // A client's own identity header never reaches the handler.
  const int before = upstream_->calls();
  auto forged = client_->Do("GET", "/apis/test.vorn.io/v1/clusters/c1/items/n1", "",
                            {{"Authorization", "Bearer plain"}, {"Grpc-Metadata-Is-Admin", "true"}});
  EXPECT_EQ(forged.status, 403);
  EXPECT_EQ(forged.body, "{\"message\":\"the current user has no item.get permission\"}\n");
  EXPECT_EQ(upstream_->calls(), before);

  auto listed = client_->Do("GET", "/apis/test.vorn.io/v1/clusters/c1/items?names=a", "",
                            {{"Authorization", "Bearer plain"}, {"Grpc-Metadata-Is-Admin", "true"}});
  EXPECT_EQ(listed.status, 200) << listed.body;
  EXPECT_THAT(upstream_->last_metadata().Values("is-admin"), ::testing::ElementsAre("false"));

  auto not_found = client_->Do("GET", "/apis/test.vorn.io/v1/none", "", {{"Authorization", "Bearer admin"}});
  EXPECT_EQ(not_found.status, 404);
  EXPECT_EQ(not_found.body, R"({"code":5,"message":"Not Found","details":[]})");
}

TEST_F(GatewayTest, BadInputGetsA4xx) {
  StartGateway(true);
  const std::vector<std::pair<std::string, std::string>> admin = {{"Authorization", "Bearer admin"}};
  auto malformed = client_->Do("POST", "/apis/test.vorn.io/v1/clusters/c1/items", "{\"name\": [", admin);
  EXPECT_EQ(malformed.status, 400);

  HttpClient big(server_->Port());
  EXPECT_EQ(big.Do("POST", "/apis/test.vorn.io/v1/clusters/c1/items", std::string((4u << 20) + 1, ' '), admin).status,
            413);

  HttpClient long_path(server_->Port());
  EXPECT_EQ(long_path.Do("GET", "/apis/test.vorn.io/v1/clusters/" + std::string(2u << 20, 'a') + "/items").status, 431);

  HttpClient long_header(server_->Port());
  EXPECT_EQ(long_header.Do("GET", "/healthz", "", {{"X-Big", std::string(2u << 20, 'b')}}).status, 431);

  auto long_but_fine = client_->Do("GET", "/apis/test.vorn.io/v1/clusters/" + std::string(64u << 10, 'a') + "/items/n",
                                   "", admin);
  EXPECT_EQ(long_but_fine.status, 200);
}

TEST_F(GatewayTest, Swagger) {
  StartGateway(true);
  auto index = client_->Do("GET", "/swagger/");
  EXPECT_EQ(index.status, 200);
  EXPECT_THAT(index.body, ::testing::HasSubstr("swagger-ui"));
  auto doc = client_->Do("GET", "/swagger/vorn/io/test/gateway/v1/rpc.swagger.json");
  EXPECT_EQ(doc.status, 200);
  EXPECT_THAT(doc.body, ::testing::HasSubstr("\"swagger\": \"2.0\""));
  EXPECT_EQ(LogLines(), 0u);
}

TEST_F(GatewayTest, SwaggerOff) {
  StartGateway(false);
  auto index = client_->Do("GET", "/swagger/");
  EXPECT_EQ(index.status, 404);
  EXPECT_EQ(index.body, "404 page not found\n");
}

}  // namespace
}  // namespace vorn::portune::grpcgateway
