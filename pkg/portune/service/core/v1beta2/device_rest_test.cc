// Devices over REST as the server registers them: gateway, authorization and
// call pipeline in-process, the sandbox container-management service and a
// member cluster on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/portune/app/rpc_service_table.h"
#include "core/v1beta1/device.pb.h"
#include "nlohmann/json.hpp"
#include "pkg/portune/biz/device/testing/device_sandbox.h"
#include "pkg/portune/grpcgateway/service_table.h"
#include "pkg/portune/testing/rest_stand.h"

namespace vorn::portune::service::core::v1beta2 {
namespace {

using nlohmann::json;

class DeviceRestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.Start().ok());
    quarn_.apiextensions_client = sandbox_.Apiextensions();
    quarn_.image_client = sandbox_.Image();
    // The empty deleter lets the shared pointer refer to a fixture member without trying to free
    // it. quarn_ is declared before platform_, so it is destroyed after it.
    platform_.quarn = std::shared_ptr<const integration::quarn::Client>(&quarn_, [](const auto*) {});
    // Workspace 1 holds only the namespace ns1 of the member cluster.
    stand_.sdk()->SetUser("plain", {.workspaces = {1}});
    // Setting the grant on workspace 1 is what separates ns1 from ns2 in the tests; the user
    // "plain" belongs to that workspace alone.
    stand_.sdk()->SetResources(1, {{"ns1", biz::device::testing::kCluster, "cluster-namespace"}});
    platform_.ws_sdk = stand_.sdk();
    // The registration callback reads cfg_ and platform_ through this, so both have to be filled
    // in before it can run.
    const absl::Status started = stand_.Start(
        {.services = grpcgateway::CoreServices(),
         .register_services = [this](grpcserver::ServiceRegistry& r) { ::vorn::cmd::portune::RegisterServices(r, cfg_, platform_); },
         .authorize_direct_calls = true});
    ASSERT_TRUE(started.ok()) << started;
  }

  // Sends each request as "plain", so what the tests see is limited by that user's grant.
  portune::testing::HttpAnswer Do(const std::string& method, const std::string& path, const std::string& body = "") {
    return stand_.As("plain", method, path, body);
  }

  // Members are destroyed in reverse order: stand_, whose services were registered with cfg_ and
  // platform_, goes first, and the sandbox behind the clients goes last. Keep this order when
  // adding members.
  biz::device::testing::DeviceSandbox sandbox_;
  integration::quarn::Client quarn_;
  domainobj::config::GRPCServerConfig cfg_;
  integration::platform::Integrations platform_;
  portune::testing::RestStand stand_;
};

TEST_F(DeviceRestTest, CreateListAndRefuseOutsideTheGrant) {
  const std::string base = "/apis/core.vorn.io/v1beta2/workspaces/1/clusters/edge-1/namespaces/";
  auto created = Do("POST", base + "ns1/devices",
                    R"({"metadata":{"name":"d1"},"spec":{"protocolName":"modbus","protocol":"{\"a\": 1}",
                        "properties":[{"name":"t","visitors":"{}","reportToCloud":false}]}})");
  ASSERT_EQ(created.status, 200) << created.body;
  json body = json::parse(created.body);
  EXPECT_EQ(body["apiVersion"], "devices.kubeedge.io/v1beta2");
  // The protocol was sent as {"a": 1} with a space and comes back without it, so the text is
  // rewritten as JSON and not echoed.
  EXPECT_EQ(body["spec"]["protocol"], R"({"a":1})");
  // The request sent false for this property; the answer is expected to say true.
  EXPECT_EQ(body["spec"]["properties"][0]["reportToCloud"], true);

  auto list = Do("GET", base + "ns1/devices?page=1&pageSize=10");
  ASSERT_EQ(list.status, 200) << list.body;
  body = json::parse(list.body);
  ASSERT_EQ(body["items"].size(), 1u);
  EXPECT_EQ(body["pagination"]["total"], 1);

  // Without page parameters the answer has a null pagination, unlike the paged list above.
  auto by_model = Do("GET", base + "ns1/devices?modelName=m1");
  ASSERT_EQ(by_model.status, 200) << by_model.body;
  EXPECT_TRUE(json::parse(by_model.body)["pagination"].is_null()) << by_model.body;

  // No d1 was created in ns2, so a 403 instead of a 404 shows that access is decided before the
  // object is looked up.
  auto refused = Do("GET", base + "ns2/devices/d1");
  EXPECT_EQ(refused.status, 403) << refused.body;
  EXPECT_EQ(json::parse(refused.body)["message"], "cannot to access the ns2 namespace in edge-1 clsuter");

  // Here the namespace is granted and only the object is absent. Only the start of the message is
  // compared, leaving the text after the gRPC-style prefix open.
  auto missing = Do("GET", base + "ns1/devices/none");
  EXPECT_EQ(missing.status, 404) << missing.body;
  EXPECT_THAT(json::parse(missing.body)["message"].get<std::string>(),
              ::testing::StartsWith("get device detail failed: rpc error: code = NotFound desc = "));
}

// The unscoped version's services ask the engine too: what the path leaves
// out (the namespaces of a cluster-wide list, a batch's items) is checked.
TEST_F(DeviceRestTest, TheUnscopedVersionChecksWhatThePathDoesNotName) {
  // The same device name in both namespaces leaves the namespace as the only thing that can tell
  // the two apart.
  for (const char* ns : {"ns1", "ns2"}) {
    ASSERT_TRUE(sandbox_.Seed({{"apiVersion", "devices.kubeedge.io/v1beta1"},
                               {"kind", "Device"},
                               {"metadata", {{"name", "d1"}, {"namespace", ns}}},
                               {"spec", {{"protocol", {{"protocolName", "modbus"}}}}}})
                    .ok());
  }
  const std::string path = "/apis/core.vorn.io/v1beta1/clusters/edge-1/namespaces/devices";
  auto list = Do("GET", path + "?page=1&pageSize=10");
  ASSERT_EQ(list.status, 200) << list.body;
  json body = json::parse(list.body);
  // Two devices are stored and one is shown: the list is narrowed to the granted namespace instead
  // of being refused.
  ASSERT_EQ(body["items"].size(), 1u) << list.body;
  EXPECT_EQ(body["items"][0]["metadata"]["namespace"], "ns1");

  // The refused ns2 item comes first, so the deletion of the ns1 item also shows that one refusal
  // does not stop the batch.
  auto batch = Do("DELETE", path, R"({"dataList":[{"id":"d1","namespace":"ns2"},{"id":"d1","namespace":"ns1"}]})");
  ASSERT_EQ(batch.status, 200) << batch.body;
  body = json::parse(batch.body);
  EXPECT_EQ(body["successNum"], 1) << batch.body;
  // Two items give successNum 1 and a single task result: results are listed for the failure,
  // while the success is only counted.
  ASSERT_EQ(body["taskResults"].size(), 1u) << batch.body;
  EXPECT_EQ(body["taskResults"][0]["errmsg"],
            "rpc error: code = PermissionDenied desc = cannot to access the ns2 namespace in edge-1 clsuter");
  // Reads the stored objects directly, so the counts in the answer are not the only evidence of
  // what was deleted.
  EXPECT_FALSE(sandbox_.Stored("devices", "v1beta1", "ns2", "d1").is_null());
  EXPECT_TRUE(sandbox_.Stored("devices", "v1beta1", "ns1", "d1").is_null());
}

TEST_F(DeviceRestTest, EachDoorResolvesTheCallerOnceAndBuildsOneAccessModel) {
  // Counts, from the SDK's call log, how often the visible resources were fetched. The log keeps
  // growing, so tests compare the count before and after a request; matching by prefix ignores
  // whatever follows the method name.
  auto model_builds = [&] {
    int n = 0;
    for (const std::string& call : stand_.sdk()->Calls()) n += call.starts_with("ListVisibleWorkspaceResources") ? 1 : 0;
    return n;
  };
  int before = model_builds();
  auto list = Do("GET", "/apis/core.vorn.io/v1beta2/workspaces/1/clusters/edge-1/namespaces/ns1/devices");
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_EQ(model_builds() - before, 1);

  // The RPC port's door over the same pipeline and validation.
  domainobj::keys::CallContext ctx;
  // Called without the gateway, the context has to be filled in by hand: method, network origin,
  // peer, and the bearer token that stands for the user "plain".
  ctx.full_method = "/vorn.io.api.core.v1beta2.Devices/ListDevices";
  ctx.origin = domainobj::keys::CallOrigin::kNetwork;
  ctx.peer = "ipv4:127.0.0.1:40000";
  ctx.metadata.Add("authorization", "Bearer plain");
  ::vorn::io::api::core::v1beta1::ListDeviceRequest req;
  req.set_workspaceid(1);
  req.set_cluster("edge-1");
  req.set_namespace_("ns1");
  // The baseline is taken again because the REST request above has already added a fetch to the
  // log.
  before = model_builds();
  auto answer = stand_.pipeline()->Call(ctx, req);
  ASSERT_TRUE(answer.ok()) << answer.status();
  EXPECT_EQ(model_builds() - before, 1);
  // Both pointers are checked fatally first, since the next lines dereference them.
  ASSERT_TRUE(ctx.identity && ctx.identity->caller);
  EXPECT_FALSE(ctx.identity->caller->admin);
  EXPECT_THAT(ctx.identity->caller->workspace_ids, ::testing::ElementsAre(1));
  // The wire form is still written for whatever reads it.
  EXPECT_THAT(ctx.metadata.Values("workspaces-ids"), ::testing::ElementsAre("1"));
}

}  // namespace
}  // namespace vorn::portune::service::core::v1beta2
