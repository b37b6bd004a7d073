// Devices over REST as the server registers them: gateway, authorization and
// call pipeline in-process, the sandbox container-management service and a
// member cluster on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "cmd/portune/app/rpc_service_table.h"
#include "core/v1beta1/device.pb.h"
#include "nlohmann/json.hpp"
#include "pkg/portune/biz/device/testing/device_sandbox.h"
#include "pkg/portune/grpcgateway/grpc_gateway.h"
#include "pkg/portune/grpcgateway/middleware/authz/direct_call_authorizer.h"
#include "pkg/portune/grpcgateway/pipeline_upstream.h"
#include "pkg/portune/grpcgateway/service_table.h"
#include "pkg/portune/grpcgateway/testdata/fake_authz.h"
#include "pkg/portune/grpcgateway/testdata/http_client.h"
#include "pkg/portune/service/system/testdata/fake_workspace_sdk.h"

namespace vorn::portune::service::core::v1beta2 {
namespace {

namespace gw = portune::grpcgateway;
using nlohmann::json;

class DeviceRestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.Start().ok());
    quarn_.apiextensions_client = sandbox_.Apiextensions();
    quarn_.image_client = sandbox_.Image();
    platform_.quarn = std::shared_ptr<const integration::quarn::Client>(&quarn_, [](const auto*) {});
    // Workspace 1 holds only the namespace ns1 of the member cluster.
    system::testing::FakeWorkspaceSDK::Resource ns1;
    ns1.resource_type = ::ombrix::api::wssdk::v1alpha1::types::ResourceType{"cluster-namespace"};
    ns1.resource_scope = biz::device::testing::kCluster;
    ns1.resource_name = "ns1";
    ns1.workspace_id = 1;
    sdk_->resources[1] = {ns1};
    platform_.ws_sdk = sdk_;

    pipeline_ = std::make_shared<grpcserver::CallPipeline>(grpcserver::PipelineOptions{});
    ::vorn::cmd::portune::RegisterServices(pipeline_->Registry(), cfg_, platform_);
    ASSERT_THAT(pipeline_->Registry().Errors(), ::testing::IsEmpty());
    pipeline_->StartServing();

    auto table = std::make_shared<gw::testing::FakeConfigMapReader>();
    table->Set(std::string("apiPermissions: []\n"));
    auto gateway_sdk = std::make_shared<gw::testing::FakeWorkspaceSDK>();
    gateway_sdk->SetUser("plain", {.workspaces = {1}});
    gateway_sdk->SetResources(1, {{"ns1", biz::device::testing::kCluster, "cluster-namespace"}});
    validation_ = std::make_shared<gw::middleware::authz::OmbrixValidation>(
        gw::middleware::authz::APIPermissionStore(table, "vorn-system", "api-permission-config"), gateway_sdk,
        std::make_shared<gw::testing::FakeTokenVerifier>());
    for (int i = 0; i < 500 && !validation_->Ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(validation_->Ready());

    gw_cfg_.access_log = false;
    gw::GatewayDependencies deps;
    deps.upstream = std::make_shared<gw::PipelineUpstream>(pipeline_);
    deps.validator = validation_;
    deps.services = gw::CoreServices();
    gateway_ = std::make_unique<gw::GRPCGateway>(gw_cfg_, std::move(deps));
    auto handler = gateway_->Route();
    ASSERT_TRUE(handler.ok()) << handler.status();
    auto options = gw::GRPCGateway::ListenOptions(gw_cfg_);
    options.host = "127.0.0.1";
    options.port = 0;
    auto server = utils::httpserver::Server::Start(options, *handler);
    ASSERT_TRUE(server.ok()) << server.status();
    server_ = std::move(*server);
  }
  void TearDown() override {
    if (server_) server_->Shutdown();
  }

  gw::testing::HttpAnswer Do(const std::string& method, const std::string& path, const std::string& body = "") {
    gw::testing::HttpClient client(server_->Port());
    return client.Do(method, path, body, {{"Authorization", "Bearer plain"}});
  }

  biz::device::testing::DeviceSandbox sandbox_;
  integration::quarn::Client quarn_;
  domainobj::config::GRPCServerConfig cfg_;
  domainobj::config::GRPCGatewayConfig gw_cfg_;
  std::shared_ptr<system::testing::FakeWorkspaceSDK> sdk_ = std::make_shared<system::testing::FakeWorkspaceSDK>();
  integration::platform::Integrations platform_;
  std::shared_ptr<grpcserver::CallPipeline> pipeline_;
  std::shared_ptr<gw::middleware::authz::OmbrixValidation> validation_;
  std::unique_ptr<gw::GRPCGateway> gateway_;
  std::unique_ptr<utils::httpserver::Server> server_;
};

TEST_F(DeviceRestTest, CreateListAndRefuseOutsideTheGrant) {
  const std::string base = "/apis/core.vorn.io/v1beta2/workspaces/1/clusters/edge-1/namespaces/";
  auto created = Do("POST", base + "ns1/devices",
                    R"({"metadata":{"name":"d1"},"spec":{"protocolName":"modbus","protocol":"{\"a\": 1}",
                        "properties":[{"name":"t","visitors":"{}","reportToCloud":false}]}})");
  ASSERT_EQ(created.status, 200) << created.body;
  json body = json::parse(created.body);
  EXPECT_EQ(body["apiVersion"], "devices.kubeedge.io/v1beta2");
  EXPECT_EQ(body["spec"]["protocol"], R"({"a":1})");
  EXPECT_EQ(body["spec"]["properties"][0]["reportToCloud"], true);

  auto list = Do("GET", base + "ns1/devices?page=1&pageSize=10");
  ASSERT_EQ(list.status, 200) << list.body;
  body = json::parse(list.body);
  ASSERT_EQ(body["items"].size(), 1u);
  EXPECT_EQ(body["pagination"]["total"], 1);

  auto by_model = Do("GET", base + "ns1/devices?modelName=m1");
  ASSERT_EQ(by_model.status, 200) << by_model.body;
  EXPECT_TRUE(json::parse(by_model.body)["pagination"].is_null()) << by_model.body;

  auto refused = Do("GET", base + "ns2/devices/d1");
  EXPECT_EQ(refused.status, 403) << refused.body;
  EXPECT_EQ(json::parse(refused.body)["message"], "cannot to access the ns2 namespace in edge-1 clsuter");

  auto missing = Do("GET", base + "ns1/devices/none");
  EXPECT_EQ(missing.status, 404) << missing.body;
  EXPECT_THAT(json::parse(missing.body)["message"].get<std::string>(),
              ::testing::StartsWith("get device detail failed: rpc error: code = NotFound desc = "));
}

TEST_F(DeviceRestTest, EachDoorResolvesTheCallerOnceAndBuildsOneAccessModel) {
  auto model_builds = [&] {
    int n = 0;
    for (const std::string& call : sdk_->Calls()) n += call.starts_with("ListVisibleWorkspaceResources") ? 1 : 0;
    return n;
  };
  int before = model_builds();
  auto list = Do("GET", "/apis/core.vorn.io/v1beta2/workspaces/1/clusters/edge-1/namespaces/ns1/devices");
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_EQ(model_builds() - before, 1);

  // The RPC port's door over the same validation.
  grpcserver::CallPipeline direct(grpcserver::PipelineOptions{
      .enable_audit = false, .authorizer = std::make_shared<gw::middleware::authz::DirectCallAuthorizer>(validation_)});
  ::vorn::cmd::portune::RegisterServices(direct.Registry(), cfg_, platform_);
  direct.StartServing();
  domainobj::keys::CallContext ctx;
  ctx.full_method = "/vorn.io.api.core.v1beta2.Devices/ListDevices";
  ctx.origin = domainobj::keys::CallOrigin::kNetwork;
  ctx.peer = "ipv4:127.0.0.1:40000";
  ctx.metadata.Add("authorization", "Bearer plain");
  ::vorn::io::api::core::v1beta1::ListDeviceRequest req;
  req.set_workspaceid(1);
  req.set_cluster("edge-1");
  req.set_namespace_("ns1");
  before = model_builds();
  auto answer = direct.Call(ctx, req);
  ASSERT_TRUE(answer.ok()) << answer.status();
  EXPECT_EQ(model_builds() - before, 1);
  ASSERT_NE(ctx.caller, nullptr);
  EXPECT_FALSE(ctx.caller->admin);
  EXPECT_THAT(ctx.caller->workspace_ids, ::testing::ElementsAre(1));
  // The wire form is still written for whatever reads it.
  EXPECT_THAT(ctx.metadata.Values("workspaces-ids"), ::testing::ElementsAre("1"));
}

}  // namespace
}  // namespace vorn::portune::service::core::v1beta2
