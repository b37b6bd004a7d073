// The workspace-scoped devices and device-model services: who reaches which
// cluster and namespace, and the v1beta2 objects they write.
#include "pkg/portune/biz/device/device_rpcs.h"

#include <gtest/gtest.h>

#include "google/protobuf/text_format.h"
#include "pkg/integration/userresources/testing/fake_visible_resources.h"
#include "pkg/portune/biz/device/testing/device_sandbox.h"
#include "pkg/portune/grpcserver/handle_rpcs.h"
#include "pkg/portune/testing/reach_step.h"

namespace vorn::portune::service::core::v1beta2 {
namespace {

namespace api = ::vorn::io::api::core::v1beta1;
namespace common = ::vorn::io::api::common::v1alpha1;
using biz::device::DeviceModelService;
using biz::device::DeviceService;
using biz::device::testing::CallerIn;
using biz::device::testing::kCluster;
using domainobj::keys::CallContext;
using kubeclient::Json;
using integration::userresources::WorkspaceResource;

// A parse failure is reported with the text but does not stop the test, which continues with the
// partly filled message.
template <class M>
M Parse(const std::string& text) {
  M m;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &m)) << text;
  return m;
}

// The smallest v1beta2 device object the tests seed: a name, a namespace and a protocol name.
Json Device(const std::string& ns, const std::string& name) {
  return {{"apiVersion", "devices.kubeedge.io/v1beta2"},
          {"kind", "Device"},
          {"metadata", {{"name", name}, {"namespace", ns}}},
          {"spec", {{"protocol", {{"protocolName", "opc"}}}}}};
}

// Drives the two services directly, with no gateway, against a seeded sandbox. The fake grants in
// ws_ feed both the reach step and the services, so a test picks its access rights by choosing a
// workspace id.
class WorkspaceDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.Start().ok());
    // 1 holds the cluster whole, 2 only its namespace ns1, 3 nothing, 4 shares it.
    ws_->Put(1, {{"cluster", "", kCluster}});
    // A namespace grant names its cluster in the middle field, while the whole and shared cluster
    // grants leave that field empty.
    ws_->Put(2, {{"cluster-namespace", kCluster, "ns1"}});
    ws_->Put(4, {{"shared-cluster", "", kCluster}});
    // Workspace 9 makes the resource lookup itself fail, which has to be told apart from holding
    // nothing, as workspace 3 does.
    ws_->Fail(9, absl::UnavailableError("sdk down"));
    devices_ = std::make_shared<DeviceService>(sandbox_.Apiextensions(), "v1beta2", ws_);
    models_ = std::make_shared<DeviceModelService>(sandbox_.Apiextensions(), "v1beta2", ws_);
    // d1 exists in both namespaces, so a result for either one depends on access and not on a
    // missing object.
    for (const char* ns : {"ns1", "ns2"}) ASSERT_TRUE(sandbox_.Seed(Device(ns, "d1")).ok());
  }

  // The call as both doors make it: the authorization step's reach, then
  // the service. `method`: "Devices/GetDevice".
  template <class Request, class Handler>
  absl::Status Through(CallContext& ctx, std::string_view method, const Request& req, Handler handler) {
    // For "Devices/GetDevice" this gives "/vorn.io.api.core.v1beta2.Devices/GetDevice", the full
    // method name that the reach step is given.
    const std::string full = std::string("/vorn.io.api.core.v1beta2.").append(method);
    // The handler is passed on and not called here, so the reach step can refuse a call before the
    // service sees it.
    return portune::testing::ThroughReach(ctx, *ws_, full, req, handler);
  }

  biz::device::testing::DeviceSandbox sandbox_;
  std::shared_ptr<integration::userresources::testing::FakeVisibleResources> ws_ =
      std::make_shared<integration::userresources::testing::FakeVisibleResources>();
  std::shared_ptr<DeviceService> devices_;
  std::shared_ptr<DeviceModelService> models_;
};

TEST_F(WorkspaceDevicesTest, ClusterAndNamespaceChecks) {
  // A positive workspace in the request decides by itself; with 0 or -1 the caller's own ids count
  // together. For ids "3,2", workspace 3 holds nothing and 2 holds ns1, so ns1 passes and ns2 is
  // refused on the namespace, because 2 does see the cluster. For "2,1" workspace 1 holds the
  // cluster whole, so ns2 passes. The platform role passes with no ids at all.
  struct Case {
    const char* name;
    std::string ids;  // "workspaces-ids"
    bool platform;
    int workspace;  // in the request
    std::string ns;
    absl::StatusCode code;
    // Only the beginning of the message; an empty text matches whatever the status says.
    std::string text;
  } cases[] = {
      {"whole cluster", "", false, 1, "ns2", absl::StatusCode::kOk, ""},
      {"shared cluster", "", false, 4, "ns2", absl::StatusCode::kOk, ""},
      {"granted namespace", "", false, 2, "ns1", absl::StatusCode::kOk, ""},
      {"other namespace", "", false, 2, "ns2", absl::StatusCode::kPermissionDenied,
       "cannot to access the ns2 namespace in edge-1 clsuter"},
      {"no cluster", "", false, 3, "ns1", absl::StatusCode::kPermissionDenied,
       "cannot to access the edge-1 cluster in 3 workspace"},
      {"ids from the call, namespace granted", "3,2", false, 0, "ns1", absl::StatusCode::kOk, ""},
      {"ids from the call, namespace not granted", "3,2", false, 0, "ns2", absl::StatusCode::kPermissionDenied,
       "cannot to access the ns2 namespace in edge-1 clsuter"},
      {"ids from the call, one holds it whole", "2,1", false, -1, "ns2", absl::StatusCode::kOk, ""},
      {"no workspace at all", "", false, 0, "ns1", absl::StatusCode::kPermissionDenied,
       "cannot to access the edge-1 cluster in 0 workspace"},
      {"platform role", "", true, 0, "ns2", absl::StatusCode::kOk, ""},
      {"workspace SDK fails", "", false, 9, "ns1", absl::StatusCode::kInternal, "failed to get user resources, err: "},
  };
  for (const auto& c : cases) {
    // A fresh context per case keeps the identity and reach of one caller from carrying over to
    // the next.
    CallContext ctx = CallerIn(c.ids, c.platform);
    auto get = Parse<api::GetDeviceRequest>(R"pb(cluster: "edge-1" name: "d1")pb");
    get.set_namespace_(c.ns);
    get.set_workspaceid(c.workspace);
    api::Device device;
    absl::Status st = Through(ctx, "Devices/GetDevice", get, [&] { return devices_->GetDevice(ctx, get, device); });
    EXPECT_EQ(st.code(), c.code) << c.name << ": " << st;
    // rfind with position 0 can only match at the start, so this is a prefix test. The SDK failure
    // needs it, as its message continues after "err: ".
    EXPECT_EQ(std::string(st.message()).rfind(c.text, 0), 0u) << c.name << ": " << st;
    if (st.ok()) {
      EXPECT_EQ(device.apiversion(), "devices.kubeedge.io/v1beta2") << c.name;
    }

    // The same table is run against the model service, so both services have to reach the same
    // decision for each grant.
    auto list = Parse<api::ListDeviceModelRequest>(R"pb(cluster: "edge-1" page: 1 page_size: 10)pb");
    list.set_namespace_(c.ns);
    list.set_workspaceid(c.workspace);
    api::ListDeviceModelResponse models;
    absl::Status model_st = Through(ctx, "DeviceModels/ListDeviceModels", list,
                                    [&] { return models_->ListDeviceModels(ctx, list, models); });
    // No model is seeded, so for the granted cases only the status matters and not the contents of
    // the list.
    EXPECT_EQ(model_st.code(), c.code) << c.name << " (models): " << model_st;
  }
}

// Covers device and model calls that the previous test does not make, using a caller whose only
// workspace holds nothing. The requests leave workspaceId unset, so the caller's ids are what gets
// checked.
TEST_F(WorkspaceDevicesTest, EveryRpcChecksTheCluster) {
  CallContext ctx = CallerIn("3");
  api::Device device;
  api::DeviceModel model;
  api::ListDeviceResponse devices;
  api::ListDeviceModelResponse models;
  google::protobuf::Empty empty;
  common::BatchResourceResponse batch;
  // Used for both batch calls. Its item lies in ns1, but without any access to the cluster the
  // whole call is refused instead of reporting an error per item.
  const auto batch_req =
      Parse<common::BatchResourceRequest>(R"pb(cluster: "edge-1" dataList { id: "d1" namespace: "ns1" })pb");
  const auto cluster_devices = Parse<api::ListClusterDeviceRequest>(R"pb(cluster: "edge-1")pb");
  const auto create =
      Parse<api::CreateDeviceRequest>(R"pb(cluster: "edge-1" namespace: "ns1" metadata { name: "x" } spec {})pb");
  const auto del = Parse<api::DeleteDeviceRequest>(R"pb(cluster: "edge-1" namespace: "ns1" name: "d1")pb");
  const auto bind = Parse<api::BindNodeRequest>(R"pb(cluster: "edge-1" namespace: "ns1" name: "d1")pb");
  const auto patch = Parse<api::PatchDevicesRequest>(R"pb(cluster: "edge-1" namespace: "ns1" name: "d1")pb");
  const auto cluster_models = Parse<api::ListClusterDeviceModelRequest>(R"pb(cluster: "edge-1")pb");
  const auto get_model = Parse<api::GetDeviceModelRequest>(R"pb(cluster: "edge-1" namespace: "ns1" name: "m")pb");
  // Each entry refers to its request and captures the locals by reference; all of them are
  // declared earlier in the test and outlive the loop.
  struct Call {
    const char* method;
    // Held as the protobuf base type, so requests of different types fit in one table and go
    // through the same helper.
    const google::protobuf::Message& request;
    std::function<absl::Status()> call;
  } calls[] = {
      {"Devices/ListClusterDevices", cluster_devices,
       [&] { return devices_->ListClusterDevices(ctx, cluster_devices, devices); }},
      {"Devices/CreateDevice", create, [&] { return devices_->CreateDevice(ctx, create, device); }},
      {"Devices/DeleteDevice", del, [&] { return devices_->DeleteDevice(ctx, del, empty); }},
      {"Devices/BindNode", bind, [&] { return devices_->BindNode(ctx, bind, empty); }},
      {"Devices/PatchDevices", patch, [&] { return devices_->PatchDevices(ctx, patch, empty); }},
      {"Devices/BatchDeleteDevices", batch_req, [&] { return devices_->BatchDeleteDevices(ctx, batch_req, batch); }},
      {"DeviceModels/ListClusterDeviceModels", cluster_models,
       [&] { return models_->ListClusterDeviceModels(ctx, cluster_models, models); }},
      {"DeviceModels/GetDeviceModel", get_model, [&] { return models_->GetDeviceModel(ctx, get_model, model); }},
      {"DeviceModels/BatchDeleteDeviceModels", batch_req,
       [&] { return models_->BatchDeleteDeviceModels(ctx, batch_req, batch); }},
  };
  for (const Call& c : calls) {
    // Drops what earlier iterations and the setup may have recorded, so an empty journal
    // afterwards speaks for this call only.
    sandbox_.Quarn().Journal().Clear();
    absl::Status st = Through(ctx, c.method, c.request, c.call);
    EXPECT_EQ(st.code(), absl::StatusCode::kPermissionDenied) << c.method << ": " << st;
    // The status alone could come from a late check; an empty journal shows that nothing was read
    // or written first.
    EXPECT_TRUE(sandbox_.Quarn().Journal().Calls().empty()) << c.method;
  }
}

TEST_F(WorkspaceDevicesTest, ClusterWideListsShowOnlyGrantedNamespaces) {
  struct Case {
    int workspace;
    // Given in sorted order, to match the sorted result below.
    std::vector<std::string> namespaces;
  } cases[] = {{1, {"ns1", "ns2"}}, {2, {"ns1"}}, {4, {"ns1", "ns2"}}};
  for (const auto& c : cases) {
    // The caller has no ids of its own, so the workspace set in the request is the only source of
    // access.
    CallContext ctx = CallerIn("");
    auto req = Parse<api::ListClusterDeviceRequest>(R"pb(cluster: "edge-1" page: 1 page_size: 10)pb");
    req.set_workspaceid(c.workspace);
    api::ListDeviceResponse resp;
    ASSERT_TRUE(Through(ctx, "Devices/ListClusterDevices", req, [&] {
                  // The request names no namespace, so a partial grant cannot be refused up front
                  // and has to narrow the result: workspace 2 sees one of the two seeded devices,
                  // while 1 and 4 see both.
                  return devices_->ListClusterDevices(ctx, req, resp);
                }).ok()) << c.workspace;
    std::vector<std::string> seen;
    for (const auto& d : resp.items()) seen.push_back(d.metadata().namespace_());
    // Sorting keeps the test from depending on the order in which the list returns its items.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, c.namespaces) << c.workspace;
  }
}

TEST_F(WorkspaceDevicesTest, BatchOfANamespaceGrantFailsOtherNamespacesAlone) {
  CallContext ctx = CallerIn("");
  common::BatchResourceResponse resp;
  auto req = Parse<common::BatchResourceRequest>(R"pb(
    cluster: "edge-1" workspaceId: 2 dataList { id: "d1" namespace: "ns1" } dataList { id: "d1" namespace: "ns2" })pb");
  // The batch as a whole is expected to succeed although one item is refused; the refusal appears
  // only in the item results.
  ASSERT_TRUE(Through(ctx, "Devices/BatchDeleteDevices", req, [&] {
                return devices_->BatchDeleteDevices(ctx, req, resp);
              }).ok());
  EXPECT_EQ(resp.successnum(), 1);
  // One result for two items: the success is counted in successnum and gets no entry here, so
  // index 0 is the refused ns2 item.
  ASSERT_EQ(resp.taskresults_size(), 1);
  EXPECT_EQ(resp.taskresults(0).errmsg(),
            "rpc error: code = PermissionDenied desc = cannot to access the ns2 namespace in edge-1 clsuter");
  // The stored objects confirm the split: the ns1 device is gone and the ns2 device of the same
  // name is untouched.
  EXPECT_TRUE(sandbox_.Stored("devices", "v1beta2", "ns1", "d1").is_null());
  EXPECT_FALSE(sandbox_.Stored("devices", "v1beta2", "ns2", "d1").is_null());
}

TEST_F(WorkspaceDevicesTest, WritesVersionTwoObjectsAndPatchesWithinTheGrant) {
  // Neither request below sets a workspace, so access comes from this caller's workspace 2, which
  // covers ns1.
  CallContext ctx = CallerIn("2");
  api::Device created;
  const auto create = Parse<api::CreateDeviceRequest>(R"pb(
    cluster: "edge-1" namespace: "ns1" metadata { name: "d2" } spec { protocolName: "ble" })pb");
  ASSERT_TRUE(
      Through(ctx, "Devices/CreateDevice", create, [&] { return devices_->CreateDevice(ctx, create, created); }).ok());
  EXPECT_EQ(sandbox_.Stored("devices", "v1beta2", "ns1", "d2")["apiVersion"], "devices.kubeedge.io/v1beta2");
  google::protobuf::Empty empty;
  // The value is quoted twice. After the text format is unescaped it is a JSON string literal, and
  // decoding that literal gives the text {"a":1}.
  const auto patch = Parse<api::PatchDevicesRequest>(R"pb(
    cluster: "edge-1" namespace: "ns1" name: "d2"
    data { op: replace path: "/spec/protocol" value: "\"{\\\"a\\\":1}\"" })pb");
  ASSERT_TRUE(
      Through(ctx, "Devices/PatchDevices", patch, [&] { return devices_->PatchDevices(ctx, patch, empty); }).ok());
  // The patch replaces /spec/protocol, yet the stored protocol keeps the name "ble" from the
  // create call and gains the parsed value as an object under configData. A string there, or a
  // lost name, would fail the comparison.
  EXPECT_EQ(nlohmann::json(sandbox_.Stored("devices", "v1beta2", "ns1", "d2")["spec"]["protocol"]),
            nlohmann::json::parse(R"({"protocolName":"ble","configData":{"a":1}})"));
}

// The expected names are written out by hand instead of being taken from the RPC tables, so a
// method dropped from a table is noticed.
TEST_F(WorkspaceDevicesTest, RegistersEveryMethod) {
  grpcserver::ServiceRegistry registry;
  grpcserver::HandleRpcs(registry.RegisterService("vorn.io.api.core.v1beta2.Devices"), devices_,
                         biz::device::DeviceRpcs());
  grpcserver::HandleRpcs(registry.RegisterService("vorn.io.api.core.v1beta2.DeviceModels"), models_,
                         biz::device::DeviceModelRpcs());
  // The registry collects registration problems instead of returning them from the calls above, so
  // they have to be asked for.
  EXPECT_TRUE(registry.Errors().empty());
  for (const char* m : {"ListClusterDevices", "ListDevices", "GetDevice", "CreateDevice", "UpdateDevice",
                        "DeleteDevice", "BindNode", "BatchDeleteDevices", "PatchDevices"}) {
    const auto* entry = registry.FindMethod(std::string("/vorn.io.api.core.v1beta2.Devices/") + m);
    // Fatal, because the next line dereferences the entry; a method can also be known to the
    // registry without having a handler, hence the second check.
    ASSERT_NE(entry, nullptr) << m;
    EXPECT_TRUE(entry->handler) << m;
  }
  for (const char* m : {"ListClusterDeviceModels", "ListDeviceModels", "GetDeviceModel", "CreateDeviceModel",
                        "UpdateDeviceModel", "DeleteDeviceModel", "BatchDeleteDeviceModels"}) {
    const auto* entry = registry.FindMethod(std::string("/vorn.io.api.core.v1beta2.DeviceModels/") + m);
    ASSERT_NE(entry, nullptr) << m;
    EXPECT_TRUE(entry->handler) << m;
  }
}

}  // namespace
}  // namespace vorn::portune::service::core::v1beta2
