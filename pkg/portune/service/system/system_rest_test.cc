// The system API over REST as the server registers it: gateway,
// authorization and call pipeline in-process, answers as JSON.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/portune/app/rpc_service_table.h"
#include "nlohmann/json.hpp"
#include "pkg/portune/grpcgateway/service_table.h"
#include "pkg/portune/service/system/testdata/fake_config_map.h"
#include "pkg/portune/testing/rest_stand.h"

namespace vorn::portune::service::system {
namespace {

using nlohmann::json;

// Only the edge-unit creators may list the installable versions.
constexpr char kTable[] = R"(
apiPermissions:
- url: /apis/system.vorn.io/v1alpha1/kubeedge-versions
  permission: vorn_edgeunit_create
  method: get
)";

// Starts the whole server stand for each test, with two users: "admin", and "plain" whose one
// grant lies in a workspace outside its own list.
class SystemRestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg_.edgeunit_config.kubeedge_helm_repo = "addon";
    cfg_.edgeunit_config.kubeedge_image_repo = "images.local/kubeedge";
    // Sets one version and one port and leaves the rest out, so that tests can see how missing
    // values look in JSON.
    cm_.Set({{"vornPortuneProperties", "kubeedgeVersions: [v1.17.0]\ncloudCorePortQuic: 10001\n"}});
    const auto& sdk = stand_.sdk();
    // Keyed by bearer token and workspace id: "plain" may get edge devices in workspace 7, though
    // its listed workspace below is 1.
    sdk->workspace_perms[{"Bearer plain", 7}] = {{"edgedevice", {"get"}}};
    // The grant is the permission that kTable asks for, which "plain" does not have.
    sdk->SetUser("admin", {.global_roles = {"Admin"}, .global_grants = {"vorn_edgeunit_create"}});
    sdk->SetUser("plain", {.workspaces = {1}});
    platform_.dynamic_properties = cm_.Reader();
    platform_.ws_sdk = sdk;
    // cfg_ and platform_ are filled before this call because the registration lambda reads both
    // through this.
    const absl::Status started = stand_.Start(
        {.services = grpcgateway::SystemServices(),
         .register_services = [this](grpcserver::ServiceRegistry& r) { ::vorn::cmd::portune::RegisterServices(r, cfg_, platform_); },
         .permission_table = kTable});
    ASSERT_TRUE(started.ok()) << started;
  }

  portune::testing::HttpAnswer Get(const std::string& path, const std::string& user) {
    return stand_.As(user, "GET", path);
  }

  domainobj::config::GRPCServerConfig cfg_;
  testing::FakeConfigMap cm_;
  integration::platform::Integrations platform_;
  // Declared last and so destroyed first, while the configuration, the fake and the integrations
  // its services use still exist.
  portune::testing::RestStand stand_;
};

TEST_F(SystemRestTest, ConstantsAnswerJson) {
  auto answer = Get("/apis/system.vorn.io/v1alpha1/consts", "admin");
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.headers["content-type"], "application/json");
  ASSERT_TRUE(json::accept(answer.body)) << answer.body;
  json body = json::parse(answer.body);
  EXPECT_EQ(body["defaultHelmRepo"], "addon");
  EXPECT_EQ(body["defaultKubeEdgeImageRepo"], "images.local/kubeedge");
  EXPECT_EQ(body["defaultPortQuic"], 10001);
  // Absent from the properties, yet the field is written as 0 and not left out: a missing key
  // would read as null here and fail the comparison. The empty registry below works the same way.
  EXPECT_EQ(body["defaultPortWebsocket"], 0);
  EXPECT_EQ(body["defaultOfflineRegistry"], "");
}

TEST_F(SystemRestTest, PermissionsFollowTheGatewaysIdentity) {
  // The gateway marks the administrator; every code answers by name.
  auto admin = Get("/apis/system.vorn.io/v1alpha1/user-permissions?cluster=c1", "admin");
  ASSERT_EQ(admin.status, 200) << admin.body;
  json body = json::parse(admin.body);
  EXPECT_EQ(body["admin"], true);
  // An administrator gets every code of the enumeration, so adding a code there means raising this
  // count.
  ASSERT_EQ(body["permissions"].size(), 23u);
  EXPECT_EQ(body["permissions"][0], "vorn_edgeunit_get");

  // The workspace of the path counts, not the caller's listed ones.
  auto plain = Get("/apis/system.vorn.io/v1alpha2/workspaces/7/user-permissions", "plain");
  ASSERT_EQ(plain.status, 200) << plain.body;
  body = json::parse(plain.body);
  EXPECT_EQ(body["admin"], false);
  // The record for workspace 7 names "edgedevice" and "get", which matches just this code.
  // Workspace 1, the listed one, has no grant in the setup.
  EXPECT_EQ(body["permissions"], json::array({"vorn_edgedevice_get"}));
}

TEST_F(SystemRestTest, PlainUserIsRefusedARouteOfTheTable) {
  auto refused = Get("/apis/system.vorn.io/v1alpha1/kubeedge-versions", "plain");
  EXPECT_EQ(refused.status, 403) << refused.body;
  // A refusal carries a bare message and a closing newline, without the code field that a service
  // failure has.
  EXPECT_EQ(refused.body, "{\"message\":\"the current user has no vorn_edgeunit_create permission\"}\n");
  auto allowed = Get("/apis/system.vorn.io/v1alpha1/kubeedge-versions", "admin");
  ASSERT_EQ(allowed.status, 200) << allowed.body;
  EXPECT_EQ(json::parse(allowed.body)["versions"], json::array({"v1.17.0"}));
}

TEST_F(SystemRestTest, FailuresAnswerTheirStatus) {
  // Replaces the data while the server runs; the next request meets the unclosed bracket because
  // the properties are read on each call.
  cm_.Set({{"featureGates", "name: [x\n"}});
  auto broken = Get("/apis/system.vorn.io/v1alpha1/feature-gates", "admin");
  EXPECT_EQ(broken.status, 500) << broken.body;
  json body = json::parse(broken.body);
  // 13 is gRPC's number for Internal, which the gateway answers as HTTP 500.
  EXPECT_EQ(body["code"], 13);
  EXPECT_THAT(body["message"].get<std::string>(), ::testing::StartsWith("failed to unmarshal data to FeatureGates: "));
}

}  // namespace
}  // namespace vorn::portune::service::system
