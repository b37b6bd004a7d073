// The device models service over the sandbox container-management service
// and a member cluster on loopback.
#include "pkg/portune/biz/device/device_model_service.h"

#include <gtest/gtest.h>

#include "google/protobuf/text_format.h"
#include "pkg/integration/userresources/testing/fake_visible_resources.h"
#include "pkg/portune/biz/device/testing/device_sandbox.h"

namespace vorn::portune::biz::device {
namespace {

using kubeclient::Json;
namespace ext = ::quarn::io::api::apiextensions::v1alpha1;

// EXPECT is used since ASSERT cannot stand in a function that returns a value. A bad text is
// reported, and the test goes on with whatever was parsed.
template <class M>
M Parse(const std::string& text) {
  M m;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &m)) << text;
  return m;
}

// Every test gets its own sandbox, grants and service. Members are destroyed in reverse order, so
// the service goes before the sandbox it calls; keep sandbox_ declared first.
class DeviceModelServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sandbox has to run before its client is handed to the service below. ASSERT in SetUp
    // also keeps the test body from running when the start fails.
    ASSERT_TRUE(sandbox_.Start().ok());
    ws_->GrantCluster(1, testing::kCluster);
    // Held by the workspace, unknown to the container-management service.
    ws_->GrantCluster(1, "none");
    service_ = std::make_unique<DeviceModelService>(sandbox_.Apiextensions(), "v1beta1", ws_);
  }
  testing::DeviceSandbox sandbox_;
  std::shared_ptr<integration::userresources::testing::FakeVisibleResources> ws_ =
      std::make_shared<integration::userresources::testing::FakeVisibleResources>();
  std::unique_ptr<DeviceModelService> service_;
  // The caller's workspace has to be the one given the grants in SetUp.
  CallContext ctx_ = testing::CallerIn("1");
};

// Takes one model through create, update and list. The steps depend on each other: the update
// needs the resource version from the create, and the list expects exactly the one model left
// behind.
TEST_F(DeviceModelServiceTest, WritesAndReadsModels) {
  apiv1beta1::DeviceModel created;
  ASSERT_TRUE(service_->CreateDeviceModel(ctx_, Parse<apiv1beta1::CreateDeviceModelRequest>(R"pb(
    cluster: "edge-1" namespace: "ns1" metadata { name: "m1" }
    spec { protocol: "modbus" properties { name: "t" type: INT accessMode: ReadOnly } })pb"),
                                          created)
                  .ok());
  EXPECT_EQ(created.spec().properties(0).name(), "t");
  // Looks at the stored object directly, past the service's own reader, so an error made alike in
  // writing and reading would still show.
  Json stored = sandbox_.Stored("devicemodels", "v1beta1", "ns1", "m1");
  EXPECT_EQ(stored["spec"]["properties"][0], Json::parse(R"({"name":"t","type":"INT","accessMode":"ReadOnly"})"));

  apiv1beta1::DeviceModel updated;
  auto update = Parse<apiv1beta1::UpdateDeviceModelRequest>(R"pb(
    cluster: "edge-1" namespace: "ns1" name: "m1" metadata { name: "m1" generation: 7 } spec { protocol: "opc" })pb");
  // Set by hand because the value is known only once the model has been created.
  update.mutable_metadata()->set_resourceversion(created.metadata().resourceversion());
  absl::Status update_status = service_->UpdateDeviceModel(ctx_, update, updated);
  ASSERT_TRUE(update_status.ok()) << update_status;
  // The journal holds the request as the service sent it. The update asked for generation 7, which
  // must be gone, while the resource version must have been kept. The cast relies on the filter by
  // method name, which leaves only update requests.
  auto calls = sandbox_.Quarn().Journal().CallsOf("Apiextensions/UpdateCustomResource");
  Json sent = Json::parse(static_cast<const ext::UpdateCustomResourceRequest&>(*calls.back().request).data());
  EXPECT_FALSE(sent["metadata"].contains("generation"));
  EXPECT_EQ(sent["metadata"]["resourceVersion"], created.metadata().resourceversion());
  EXPECT_FALSE(sent["spec"].contains("properties"));
  // The model was created with one property and updated with none, so the update replaces the list
  // and does not merge it.
  EXPECT_EQ(updated.spec().properties_size(), 0);
  EXPECT_EQ(updated.spec().protocol(), "opc");

  apiv1beta1::ListDeviceModelResponse list;
  ASSERT_TRUE(service_->ListDeviceModels(ctx_, Parse<apiv1beta1::ListDeviceModelRequest>(
                                                   R"pb(cluster: "edge-1" namespace: "ns1" page: 1 page_size: 10)pb"),
                                         list)
                  .ok());
  ASSERT_EQ(list.items_size(), 1);
  EXPECT_EQ(list.pagination().total(), 1);
  EXPECT_EQ(list.items(0).apiversion(), "devices.kubeedge.io/v1beta1");
}

// The first table covers refusals and failed calls, the second, against another server, writes
// whose answer cannot be read.
TEST_F(DeviceModelServiceTest, ErrorsOfTheModelService) {
  // The number 0 in "minimum", where the reader wants text, is what makes this object unreadable.
  // It is seeded past the service, which would write a string there.
  Json broken = {{"apiVersion", "devices.kubeedge.io/v1beta1"},
                 {"kind", "DeviceModel"},
                 {"metadata", {{"name", "bad"}, {"namespace", "ns1"}}},
                 {"spec", {{"properties", {{{"name", "p"}, {"minimum", 0}}}}}}};
  ASSERT_TRUE(sandbox_.Seed(broken).ok());
  // Shared by all the cases as targets for the answers; only the returned status is checked.
  apiv1beta1::DeviceModel model;
  apiv1beta1::ListDeviceModelResponse list;
  google::protobuf::Empty empty;
  // calls_cluster says whether a request must have reached the sandbox. False shows that the name
  // check stopped the call before anything was sent.
  struct Case {
    const char* name;
    std::function<absl::Status()> call;
    absl::StatusCode code;
    std::string text;  // beginning
    bool calls_cluster;
  } cases[] = {
      {"generate name only",
       [&] {
         return service_->CreateDeviceModel(
             ctx_, Parse<apiv1beta1::CreateDeviceModelRequest>(R"pb(metadata { generateName: "m-" } spec {})pb"),
             model);
       },
       absl::StatusCode::kInvalidArgument, "devicemodel name invalid", false},
      {"delete without a name",
       [&] {
         return service_->DeleteDeviceModel(
             ctx_, Parse<apiv1beta1::DeleteDeviceModelRequest>(R"pb(cluster: "edge-1" namespace: "ns1")pb"), empty);
       },
       absl::StatusCode::kInvalidArgument, "devicemodel name invalid", false},
      {"unreadable object in a list",
       [&] {
         // No namespace is given, so the seeded object "bad" is among the items and fails the
         // whole list.
         return service_->ListClusterDeviceModels(
             ctx_, Parse<apiv1beta1::ListClusterDeviceModelRequest>(R"pb(cluster: "edge-1" page: 1 page_size: 5)pb"),
             list);
       },
       absl::StatusCode::kInternal, "failed to parse device model CR: ", true},
      {"get of a missing model",
       [&] {
         // The code of the failed call has to come through as NotFound, with the operation's text
         // in front of the message.
         return service_->GetDeviceModel(
             ctx_, Parse<apiv1beta1::GetDeviceModelRequest>(R"pb(cluster: "edge-1" namespace: "ns1" name: "no")pb"),
             model);
       },
       absl::StatusCode::kNotFound, "get deviceModel detail failed: rpc error: code = NotFound desc = ", true},
      {"create in a missing cluster",
       [&] {
         return service_->CreateDeviceModel(
             ctx_, Parse<apiv1beta1::CreateDeviceModelRequest>(R"pb(cluster: "none" metadata { name: "m" } spec {})pb"),
             model);
       },
       absl::StatusCode::kNotFound, "create deviceModel failed: rpc error: code = NotFound desc = ", true},
  };
  for (const auto& c : cases) {
    // Without this, calls of an earlier case would be counted for the next one.
    sandbox_.Quarn().Journal().Clear();
    absl::Status st = c.call();
    EXPECT_EQ(st.code(), c.code) << c.name << ": " << st;
    EXPECT_EQ(std::string(st.message()).rfind(c.text, 0), 0u) << c.name << ": " << st;
    EXPECT_EQ(!sandbox_.Quarn().Journal().Calls().empty(), c.calls_cluster) << c.name;
  }

  // Answers that cannot be read give Unknown: the write has taken effect.
  struct Unreadable {
    // Only labels the case in failure messages; the lambda decides what is called.
    const char* method;
    std::function<absl::Status()> call;
    std::string text;
  } unreadable[] = {
      {"CreateCustomResource",
       [&] {
         return service_->CreateDeviceModel(
             ctx_, Parse<apiv1beta1::CreateDeviceModelRequest>(R"pb(metadata { name: "m" } spec {})pb"), model);
       },
       "ConvDeviceModelCorev1beta1ToView failed: failed to parse device model CR: "},
      {"UpdateCustomResource",
       [&] {
         return service_->UpdateDeviceModel(
             ctx_, Parse<apiv1beta1::UpdateDeviceModelRequest>(R"pb(name: "m" metadata { name: "m" } spec {})pb"), model);
       },
       "convert deviceModel failed: failed to parse device model CR: "},
  };
  testing::UnreadableAnswers unreadable_cluster;
  // The lambdas above look up service_ when they run, so replacing it here sends them to the
  // server with the unreadable answers. It has to happen before the loop.
  service_ = std::make_unique<DeviceModelService>(unreadable_cluster.Apiextensions(), "v1beta1", ws_);
  for (const auto& c : unreadable) {
    absl::Status st = c.call();
    EXPECT_EQ(st.code(), absl::StatusCode::kUnknown) << c.method << ": " << st;
    EXPECT_EQ(std::string(st.message()).rfind(c.text, 0), 0u) << c.method << ": " << st;
  }
}

// One item can be deleted and the other has an empty id, so the test shows that a failed item
// leaves the batch's own status OK and the other item's deletion in force.
TEST_F(DeviceModelServiceTest, BatchDeleteAuditsAsDeviceModel) {
  Json m = {{"apiVersion", "devices.kubeedge.io/v1beta1"},
            {"kind", "DeviceModel"},
            {"metadata", {{"name", "m1"}, {"namespace", "ns1"}}},
            {"spec", Json::object()}};
  ASSERT_TRUE(sandbox_.Seed(m).ok());
  CallContext ctx = testing::CallerIn("1");
  // Supplied by the test so that it can read afterwards what the batch recorded for the audit.
  ctx.override_audit = std::make_shared<domainobj::keys::OverrideAuditContext>();
  common::BatchResourceResponse resp;
  ASSERT_TRUE(service_->BatchDeleteDeviceModels(ctx, Parse<common::BatchResourceRequest>(R"pb(
    cluster: "edge-1" dataList { id: "m1" namespace: "ns1" } dataList { id: "" namespace: "ns1" })pb"),
                                                resp)
                  .ok());
  EXPECT_EQ(resp.successnum(), 1);
  EXPECT_EQ(resp.failnum(), 1);
  // The result at index 0 is the failed item's, although that item came second in the request.
  EXPECT_EQ(resp.taskresults(0).errmsg(), "rpc error: code = InvalidArgument desc = devicemodel name invalid");
  EXPECT_EQ(ctx.override_audit->obj_ref->resource, "DeviceModel");
  // Both ids are joined by a comma; the empty second one leaves the trailing comma.
  EXPECT_EQ(ctx.override_audit->obj_ref->name, "m1,");
  // A null here means that the object is gone from the cluster.
  EXPECT_TRUE(sandbox_.Stored("devicemodels", "v1beta1", "ns1", "m1").is_null());
}

}  // namespace
}  // namespace vorn::portune::biz::device
