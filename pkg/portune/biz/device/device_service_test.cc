// The devices service over the sandbox container-management service and a
// member cluster on loopback.
#include "pkg/portune/biz/device/device_service.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "google/protobuf/text_format.h"
#include "pkg/domainobj/keys/testing/resolved_call.h"
#include "pkg/integration/userresources/testing/fake_visible_resources.h"
#include "pkg/portune/biz/device/device_model_service.h"
#include "pkg/portune/biz/device/testing/device_sandbox.h"
#include "pkg/portune/testing/reach_step.h"
#include "pkg/utils/grpc/status_text.h"

namespace vorn::portune::biz::device {
namespace {

using kubeclient::Json;
using testing::kCluster;
namespace ext = ::quarn::io::api::apiextensions::v1alpha1;

// Text that does not parse records a failure with the text itself, yet the message is returned all
// the same, perhaps half filled, and the test runs on. A typing slip in a request therefore shows
// first here and then again in the checks that follow.
template <class M>
M Parse(const std::string& text) {
  M m;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &m)) << text;
  return m;
}

// Builds the object as the cluster stores it, with protocolName and configData nested under
// spec.protocol, where the API message carries two flat fields. An empty model leaves
// deviceModelRef out altogether, which gives a device no model filter can match.
Json DeviceObject(const std::string& name, const std::string& model, const std::string& ns = "ns1") {
  Json d = {{"apiVersion", "devices.kubeedge.io/v1beta1"},
            {"kind", "Device"},
            {"metadata", {{"name", name}, {"namespace", ns}}},
            {"spec", {{"protocol", {{"protocolName", "modbus"}, {"configData", {{"slave", 1}}}}}}}};
  if (!model.empty()) d["spec"]["deviceModelRef"] = {{"name", model}};
  return d;
}

// GoogleTest builds a new fixture for each test, so seeded objects, journal entries and grants do
// not carry over from one test to the next. Within a test they do add up, and several tests clear
// the journal between cases for that reason.
class DeviceServiceTest : public ::testing::Test {
 protected:
  // A sandbox that does not start fails the test here. Being a fatal failure in SetUp, it keeps
  // the test body from running with a null service_.
  void SetUp() override {
    ASSERT_TRUE(sandbox_.Start().ok());
    // 1 holds the cluster whole, 2 only its namespace ns1.
    ws_->GrantCluster(1, kCluster);
    ws_->GrantNamespace(2, kCluster, "ns1");
    // Built after Start, since the service takes its client from the running sandbox. It shares
    // ws_ with Through, so the step and the service judge by the same grants.
    service_ = std::make_unique<DeviceService>(sandbox_.Apiextensions(), "v1beta1", ws_);
  }

  // Returns a copy made at the moment of asking, so a later request needs a new call. The tests
  // take back() for the latest request, which is valid only when at least one was recorded.
  std::vector<sandbox::quarn::CallRecord> Calls(const std::string& method) {
    return sandbox_.Quarn().Journal().CallsOf("Apiextensions/" + method);
  }

  // The call as both doors make it: the authorization step's reach, then
  // the service. `method`: "Devices/GetDevice".
  template <class Request, class Handler>
  absl::Status Through(CallContext& ctx, std::string_view method, const Request& req, Handler handler) {
    // "Devices/GetDevice" becomes "/vorn.io.api.core.v1beta1.Devices/GetDevice", the full gRPC
    // method path, service and method with the package in front.
    const std::string full = std::string("/vorn.io.api.core.v1beta1.").append(method);
    return portune::testing::ThroughReach(ctx, *ws_, full, req, handler);
  }

  // Gives the call an audit record to write into. BatchDeleteDevices sets the verb and the object
  // reference there, and the tests read them back from the same ctx once the call returns.
  static CallContext Audited(const std::string& workspace_ids) {
    CallContext ctx = testing::CallerIn(workspace_ids);
    ctx.override_audit = std::make_shared<domainobj::keys::OverrideAuditContext>();
    return ctx;
  }

  // Declared before service_, so it is destroyed after it: the service and its client are gone
  // before the sandbox they talk to.
  testing::DeviceSandbox sandbox_;
  std::shared_ptr<integration::userresources::testing::FakeVisibleResources> ws_ =
      std::make_shared<integration::userresources::testing::FakeVisibleResources>();
  std::unique_ptr<DeviceService> service_;
  // Workspace 1 holds the whole cluster. Tests that use ctx_ call the service directly, without
  // the authorization step, because they check conversion and errors and not reach.
  CallContext ctx_ = testing::CallerIn("1");
};

TEST_F(DeviceServiceTest, CreateGetUpdateDeleteThroughTheMemberCluster) {
  // In the API message, protocol and visitors are text holding JSON, and the protocol's name
  // stands beside them in protocolName. The checks below follow both through storage and back.
  auto create = Parse<apiv1beta1::CreateDeviceRequest>(R"pb(
    cluster: "edge-1" namespace: "ns1" metadata { name: "sensor" labels { key: "a" value: "1" } }
    spec { deviceModelRef { name: "m1" } protocolName: "modbus" protocol: "{\"slave\": 1}"
           properties { name: "temp" desired { value: "20" } visitors: "{\"reg\": 3}" reportCycle: 10 } })pb");
  apiv1beta1::Device created;
  ASSERT_TRUE(service_->CreateDevice(ctx_, create, created).ok());
  EXPECT_EQ(created.apiversion(), "devices.kubeedge.io/v1beta1");
  EXPECT_EQ(created.metadata().namespace_(), "ns1");
  // The text comes back rewritten from parsed JSON: the space in {"reg": 3} is gone, so clients
  // cannot count on getting their own formatting back.
  EXPECT_EQ(created.spec().properties(0).visitors(), R"({"reg":3})");
  Json stored = sandbox_.Stored("devices", "v1beta1", "ns1", "sensor");
  // In the cluster the visitors are wrapped: the client's JSON goes under configData, and the
  // protocolName beside it is the device's own, "modbus", which the request gave once for the
  // whole spec.
  EXPECT_EQ(stored["spec"]["properties"][0]["visitors"], Json::parse(R"({"protocolName":"modbus","configData":{"reg":3}})"));
  // The request says nothing of reportToCloud; the service writes it as true for the property.
  EXPECT_EQ(stored["spec"]["properties"][0]["reportToCloud"], true);

  apiv1beta1::Device got;
  ASSERT_TRUE(service_->GetDevice(ctx_, Parse<apiv1beta1::GetDeviceRequest>(
                                            R"pb(cluster: "edge-1" namespace: "ns1" name: "sensor")pb"),
                                  got)
                  .ok());
  // Compares the whole spec as text. What create answered and what a later read returns must
  // convert to the same message, defaults included.
  EXPECT_EQ(got.spec().DebugString(), created.spec().DebugString());

  // A push method stored in the cluster does not survive an update.
  Json with_push = stored;
  with_push["spec"]["properties"][0]["pushMethod"] = {{"mqtt", {{"topic", "t"}}}};
  // Writes straight into the sandbox's cluster, past the service, since the point is a field that
  // the service itself would not have written.
  ASSERT_TRUE(sandbox_.Quarn().Clusters().Update(kCluster, {"devices.kubeedge.io", "v1beta1", "devices", true, ""},
                                                 "ns1", with_push).ok());
  // The name at the top, "sensor", and the one in the metadata, "other", differ on purpose, to
  // show which of them addresses the object.
  auto update = Parse<apiv1beta1::UpdateDeviceRequest>(R"pb(
    cluster: "edge-1" namespace: "ns1" name: "sensor" metadata { name: "other" }
    spec { nodeName: "edge-node" properties { name: "temp" } })pb");
  // Read again from the cluster, because the direct write above came after the copy in stored was
  // taken, and an update should carry the version of the object as it is now.
  update.mutable_metadata()->set_resourceversion(
      sandbox_.Stored("devices", "v1beta1", "ns1", "sensor")["metadata"]["resourceVersion"].get<std::string>());
  apiv1beta1::Device updated;
  absl::Status update_status = service_->UpdateDevice(ctx_, update, updated);
  ASSERT_TRUE(update_status.ok()) << update_status;
  // The journal keeps requests as plain protobuf messages, so the field is read by reflection.
  // "sensor" shows that the request's own name wins over the one in the metadata.
  EXPECT_EQ(Calls("UpdateCustomResource").back().request->GetReflection()->GetString(
                *Calls("UpdateCustomResource").back().request,
                ext::UpdateCustomResourceRequest::descriptor()->FindFieldByName("name")),
            "sensor");
  stored = sandbox_.Stored("devices", "v1beta1", "ns1", "sensor");
  EXPECT_EQ(stored["spec"]["nodeName"], "edge-node");
  // The update sends the properties as the request has them and does not merge them with the
  // stored ones, so whatever the message does not carry is lost.
  EXPECT_FALSE(stored["spec"]["properties"][0].contains("pushMethod"));

  google::protobuf::Empty empty;
  ASSERT_TRUE(service_->DeleteDevice(ctx_, Parse<apiv1beta1::DeleteDeviceRequest>(
                                               R"pb(cluster: "edge-1" namespace: "ns1" name: "sensor")pb"),
                                     empty)
                  .ok());
  absl::Status gone = service_->GetDevice(
      ctx_, Parse<apiv1beta1::GetDeviceRequest>(R"pb(cluster: "edge-1" namespace: "ns1" name: "sensor")pb"), got);
  // The cluster's NotFound code reaches the caller unchanged, with the failed action put before
  // the original error text.
  EXPECT_EQ(gone.code(), absl::StatusCode::kNotFound);
  // rfind with position 0 can match only at the start, so a result of 0 means the message begins
  // with this text. The same test for a prefix is used throughout, leaving the rest of the message
  // free.
  EXPECT_EQ(std::string(gone.message()).rfind("get device detail failed: rpc error: code = NotFound desc = ", 0), 0u)
      << gone;
}

// A missing name or spec is the caller's error and gives InvalidArgument, while properties that do
// not convert give Internal. In each case the refusal must come before a request leaves the
// service.
TEST_F(DeviceServiceTest, RefusesBadRequestsBeforeCallingTheCluster) {
  apiv1beta1::Device device;
  google::protobuf::Empty empty;
  struct Case {
    const char* name;
    std::function<absl::Status()> call;
    absl::StatusCode code;
    std::string text;  // beginning
  } cases[] = {
      {"generate name only",
       [&] {
         // generateName does not stand in for a name: create wants metadata.name, although a
         // cluster could make up a name from the prefix.
         return service_->CreateDevice(ctx_, Parse<apiv1beta1::CreateDeviceRequest>(
                                                 R"pb(cluster: "edge-1" metadata { generateName: "s-" } spec {})pb"),
                                       device);
       },
       absl::StatusCode::kInvalidArgument, "device name invalid"},
      {"no spec",
       [&] {
         // The spec is left out altogether. A request with "spec {}" counts as having one, since a
         // protobuf message field records whether it was set, and other tests rely on that to pass
         // this check.
         return service_->UpdateDevice(
             ctx_, Parse<apiv1beta1::UpdateDeviceRequest>(R"pb(cluster: "edge-1" name: "s" metadata { name: "s" })pb"),
             device);
       },
       absl::StatusCode::kInvalidArgument, "device spec is nil"},
      {"visitors an array",
       [&] {
         // "[1]" is valid JSON but an array, and visitors must be an object to become the
         // configData of a property. So it passes the parser and fails in the conversion.
         return service_->CreateDevice(
             ctx_, Parse<apiv1beta1::CreateDeviceRequest>(
                       R"pb(cluster: "edge-1" metadata { name: "s" } spec { properties { visitors: "[1]" } })pb"),
             device);
       },
       absl::StatusCode::kInternal, "faield to buildDeviceSpec: failed to convert the device properties: "},
      {"delete without a name",
       [&] {
         return service_->DeleteDevice(ctx_, Parse<apiv1beta1::DeleteDeviceRequest>(R"pb(cluster: "edge-1")pb"),
                                       empty);
       },
       absl::StatusCode::kInvalidArgument, "device name invalid"},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so the check for an empty journal below speaks of this case alone.
    sandbox_.Quarn().Journal().Clear();
    absl::Status st = c.call();
    EXPECT_EQ(st.code(), c.code) << c.name << ": " << st;
    EXPECT_EQ(std::string(st.message()).rfind(c.text, 0), 0u) << c.name << ": " << st;
    EXPECT_TRUE(sandbox_.Quarn().Journal().Calls().empty()) << c.name;
  }
}

// Create, update and get each turn the object in the answer into a Device, and share one error
// text for an answer they cannot read.
TEST_F(DeviceServiceTest, UnreadableAnswersAreInternal) {
  testing::UnreadableAnswers broken;
  DeviceService service(broken.Apiextensions(), "v1beta1", ws_);
  apiv1beta1::Device device;
  // The braces build a list of statuses, so all three calls have run, in this order, before the
  // first check. Create and update carry a name and a spec to get past the argument checks; get is
  // sent with an empty request and still goes out.
  for (absl::Status st :
       {service.CreateDevice(ctx_, Parse<apiv1beta1::CreateDeviceRequest>(R"pb(metadata { name: "d" } spec {})pb"), device),
        service.UpdateDevice(ctx_, Parse<apiv1beta1::UpdateDeviceRequest>(R"pb(metadata { name: "d" } spec {})pb"), device),
        service.GetDevice(ctx_, {}, device)}) {
    EXPECT_EQ(st.code(), absl::StatusCode::kInternal) << st;
    EXPECT_EQ(std::string(st.message()).rfind("failed to parse device CR: ", 0), 0u) << st;
  }
}

// Each case makes one method of the container-management service fail with its own code. The
// caller must see that same code, and a text naming the action that failed.
TEST_F(DeviceServiceTest, PassesTheClusterCodeOnWithTheActionNamed) {
  ASSERT_TRUE(sandbox_.Seed(DeviceObject("d1", "m1")).ok());
  apiv1beta1::Device device;
  apiv1beta1::ListDeviceResponse list;
  google::protobuf::Empty empty;
  struct Case {
    const char* method;
    grpc::StatusCode code;
    std::function<absl::Status()> call;
    std::string text;
  } cases[] = {
      {"ListClusterCustomResources", grpc::StatusCode::UNAVAILABLE,
       [&] { return service_->ListClusterDevices(ctx_, {}, list); }, "list cluster device failed: "},
      {"ListCustomResources", grpc::StatusCode::NOT_FOUND, [&] { return service_->ListDevices(ctx_, {}, list); },
       "list device failed: "},
      {"GetCustomResourceJSON", grpc::StatusCode::PERMISSION_DENIED,
       [&] { return service_->GetDevice(ctx_, {}, device); }, "get device detail failed: "},
      {"CreateCustomResource", grpc::StatusCode::ALREADY_EXISTS,
       [&] {
         return service_->CreateDevice(
             ctx_, Parse<apiv1beta1::CreateDeviceRequest>(R"pb(metadata { name: "d" } spec {})pb"), device);
       },
       "create device failed: "},
      {"UpdateCustomResource", grpc::StatusCode::ABORTED,
       [&] {
         return service_->UpdateDevice(
             ctx_, Parse<apiv1beta1::UpdateDeviceRequest>(R"pb(metadata { name: "d" } spec {})pb"), device);
       },
       "update device failed: "},
      {"DeleteCustomResource", grpc::StatusCode::INTERNAL,
       [&] { return service_->DeleteDevice(ctx_, Parse<apiv1beta1::DeleteDeviceRequest>(R"pb(name: "d")pb"), empty); },
       "delete device failed: "},
      {"PatchCustomResource", grpc::StatusCode::INVALID_ARGUMENT,
       [&] { return service_->BindNode(ctx_, Parse<apiv1beta1::BindNodeRequest>(R"pb(name: "d")pb"), empty); },
       "patch device failed: "},
      {"PatchCustomResource", grpc::StatusCode::FAILED_PRECONDITION,
       [&] {
         // The patch has no operations and is sent nonetheless. With no path that needs the stored
         // protocol name, no device is read first, so the injected patch error is the first one
         // met.
         return service_->PatchDevices(ctx_, Parse<apiv1beta1::PatchDevicesRequest>(R"pb(name: "d")pb"), empty);
       },
       "patch device failed: "},
  };
  for (const auto& c : cases) {
    // The error is tied to a single method, so the case also shows which remote method the service
    // calls: BindNode and PatchDevices both end in PatchCustomResource.
    sandbox_.Quarn().Journal().Inject({.method = std::string("Apiextensions/") + c.method, .code = c.code,
                                       .message = "no way"});
    absl::Status st = c.call();
    // The two enums are different types but give the same numbers to the same codes, so they are
    // compared as integers.
    EXPECT_EQ(static_cast<int>(st.code()), static_cast<int>(c.code)) << c.method << ": " << st;
    // Here the whole text is compared. For GetDevice it reads "get device detail failed: rpc
    // error: code = PermissionDenied desc = no way".
    EXPECT_EQ(std::string(st.message()),
              c.text + "rpc error: code = " + utils::grpc::CodeName(c.code) + " desc = no way")
        << c.method;
    // Takes the injected error away before the next case. The last two cases fail the same method
    // with different codes, so a leftover from the first could answer the second.
    sandbox_.Quarn().Journal().ClearErrors();
  }
}

TEST_F(DeviceServiceTest, ListsConvertEveryItemOrFailWhole) {
  // Three devices go into ns1, with models m1, m2 and none, and a fourth with m1 into ns2. Each
  // list below picks a different part of these four.
  ASSERT_TRUE(sandbox_.Seed(DeviceObject("d1", "m1")).ok());
  ASSERT_TRUE(sandbox_.Seed(DeviceObject("d2", "m2")).ok());
  ASSERT_TRUE(sandbox_.Seed(DeviceObject("d3", "")).ok());
  ASSERT_TRUE(sandbox_.Seed(DeviceObject("d4", "m1", "ns2")).ok());

  apiv1beta1::ListDeviceResponse page;
  ASSERT_TRUE(service_->ListDevices(ctx_, Parse<apiv1beta1::ListDeviceRequest>(
                                              R"pb(cluster: "edge-1" namespace: "ns1" page: 1 page_size: 2)pb"),
                                    page)
                  .ok());
  EXPECT_EQ(page.items_size(), 2);
  EXPECT_EQ(page.pagination().total(), 3);
  EXPECT_EQ(page.pagination().page_size(), 2);
  // Three devices at two to a page make two pages, the second holding one; the count rounds up.
  EXPECT_EQ(page.pagination().pages(), 2);

  // A model filter lists every match of the namespace, without paging.
  apiv1beta1::ListDeviceResponse by_model;
  // Page 3 of size 5 would lie beyond the three devices of ns1, so a result at all shows that the
  // paging asked for is set aside. d1 alone remains: d2 has another model, d3 has none, and d4 is
  // in ns2.
  ASSERT_TRUE(service_->ListDevices(ctx_, Parse<apiv1beta1::ListDeviceRequest>(
                                              R"pb(cluster: "edge-1" namespace: "ns1" page: 3 page_size: 5
                                                   modelName: "m1")pb"),
                                    by_model)
                  .ok());
  ASSERT_EQ(by_model.items_size(), 1);
  EXPECT_EQ(by_model.items(0).metadata().name(), "d1");
  EXPECT_FALSE(by_model.has_pagination());
  // The cast is unchecked: the type must be the request type of the method named in Calls. A
  // mismatch would be undefined behavior, not a failed check.
  const auto& sent = static_cast<const ext::ListCustomResourcesRequest&>(*Calls("ListCustomResources").back().request);
  EXPECT_EQ(sent.page(), 1);
  // The largest 32-bit signed integer, so that one request for page 1 brings the whole namespace
  // and no match is lost on a later page.
  EXPECT_EQ(sent.page_size(), 2147483647);
  EXPECT_TRUE(sent.show_detail());
  EXPECT_EQ(sent.version(), "v1beta1");

  apiv1beta1::ListDeviceResponse all;
  ASSERT_TRUE(service_->ListClusterDevices(ctx_, Parse<apiv1beta1::ListClusterDeviceRequest>(
                                                     R"pb(cluster: "edge-1" fuzzy_name: "d" page: 1 page_size: 10)pb"),
                                           all)
                  .ok());
  EXPECT_EQ(all.items_size(), 4);
  EXPECT_EQ(all.pagination().total(), 4);
  // The caller's fuzzy_name "d" is not passed on: the request sent has it empty.
  EXPECT_EQ(static_cast<const ext::ListClusterCustomResourcesRequest&>(*Calls("ListClusterCustomResources").back().request)
                .fuzzy_name(),
            "");

  Json broken = DeviceObject("d5", "m1");
  // The outer braces make a list holding one property. Its reportCycle is the text "ten" where a
  // number belongs, so the object can be stored but not converted to a Device.
  broken["spec"]["properties"] = {{{"name", "p"}, {"reportCycle", "ten"}}};
  ASSERT_TRUE(sandbox_.Seed(broken).ok());
  apiv1beta1::ListDeviceResponse failed;
  absl::Status st = service_->ListDevices(
      ctx_, Parse<apiv1beta1::ListDeviceRequest>(R"pb(cluster: "edge-1" namespace: "ns1" page: 1 page_size: 10)pb"),
      failed);
  EXPECT_EQ(st.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(std::string(st.message()).rfind("failed to parse device CR: ", 0), 0u) << st;
  // Besides d5 the page holds d1, d2 and d3, which do convert. None of them may be left in the
  // response when the call fails.
  EXPECT_EQ(failed.items_size(), 0);
}

// A device that does not decode fails the list across the cluster only
// for callers who may see it: one holding the cluster whole and an
// administrator; a caller granted ns1 alone keeps its own.
TEST_F(DeviceServiceTest, ADeviceThatDoesNotDecodeFailsOnlyTheListsOfCallersWhoMaySeeIt) {
  ASSERT_TRUE(sandbox_.Seed(DeviceObject("d1", "m1")).ok());
  ASSERT_TRUE(sandbox_.Seed(DeviceObject("d4", "m1", "ns2")).ok());
  struct Case {
    const char* broken_in;  // seeded before the case, beside those of the cases before it
    std::string workspace_ids;  // "": an administrator
    bool fails;
  } cases[] = {
      {"ns2", "1", true}, {"", "2", false}, {"", "", true},
      {"ns1", "1", true}, {"", "2", true},  {"", "", true},
  };
  for (const Case& c : cases) {
    // An empty namespace seeds nothing, and the row reuses what the rows before it left in the
    // cluster.
    if (*c.broken_in != '\0') {
      Json broken = DeviceObject("d5", "m1", c.broken_in);
      broken["spec"]["properties"] = {{{"name", "p"}, {"reportCycle", "ten"}}};
      ASSERT_TRUE(sandbox_.Seed(broken).ok());
    }
    SCOPED_TRACE("workspaces \"" + c.workspace_ids + "\"");
    // The last argument is true for an empty workspace list and marks the call as an
    // administrator's. Without it, "" would be a caller with no workspaces.
    CallContext ctx = domainobj::keys::testing::ResolvedCall("Bearer t", c.workspace_ids, false, c.workspace_ids.empty());
    const auto req = Parse<apiv1beta1::ListClusterDeviceRequest>(R"pb(cluster: "edge-1" page: 1 page_size: 10)pb");
    apiv1beta1::ListDeviceResponse listed;
    absl::Status st =
        Through(ctx, "Devices/ListClusterDevices", req, [&] { return service_->ListClusterDevices(ctx, req, listed); });
    if (c.fails) {
      EXPECT_EQ(st.code(), absl::StatusCode::kInternal) << st;
      EXPECT_EQ(std::string(st.message()).rfind("failed to parse device CR: ", 0), 0u) << st;
      continue;
    }
    ASSERT_TRUE(st.ok()) << st;
    // The one row that succeeds is workspace 2 with the broken device in ns2. d4 and d5 are both
    // there, so d1 is the whole answer.
    ASSERT_EQ(listed.items_size(), 1);
    EXPECT_EQ(listed.items(0).metadata().name(), "d1");
  }
}

// A list answer that gives a device a namespace other than its own (the
// sandbox's annotation): a caller granted ns1 one by one sees a device only
// where both are ns1, a caller holding the cluster whole sees all; on the
// list across the cluster and on the namespaced list asked without one.
TEST_F(DeviceServiceTest, ADeviceIsListedByItsOwnNamespaceWhateverQuarnGivesBesideIt) {
  ASSERT_TRUE(sandbox_.Seed(DeviceObject("d1", "m1")).ok());
  // d6 lives in ns2 but is listed as ns1. Narrowing by the listed namespace alone would show it to
  // a caller who holds just ns1.
  Json lies = DeviceObject("d6", "m1", "ns2");
  lies["metadata"]["annotations"]["sandbox.quarn.io/listed-namespace"] = "ns1";
  ASSERT_TRUE(sandbox_.Seed(lies).ok());
  // The reverse of d6: d7 lives in ns1 but is listed as ns2. It too stays hidden from the caller
  // of ns1, since both namespaces must be within the grant.
  Json hides = DeviceObject("d7", "m1", "ns1");
  hides["metadata"]["annotations"]["sandbox.quarn.io/listed-namespace"] = "ns2";
  ASSERT_TRUE(sandbox_.Seed(hides).ok());
  struct Case {
    std::string workspace_ids;
    std::vector<std::string> shown;
  } cases[] = {{"2", {"d1"}}, {"1", {"d1", "d6", "d7"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE("workspaces " + c.workspace_ids);
    CallContext ctx = domainobj::keys::testing::ResolvedCall("Bearer t", c.workspace_ids, false, false);
    const auto across = Parse<apiv1beta1::ListClusterDeviceRequest>(R"pb(cluster: "edge-1" page: 1 page_size: 10)pb");
    const auto unnamed = Parse<apiv1beta1::ListDeviceRequest>(R"pb(cluster: "edge-1" page: 1 page_size: 10)pb");
    apiv1beta1::ListDeviceResponse by_cluster, by_namespace;
    ASSERT_TRUE(Through(ctx, "Devices/ListClusterDevices", across,
                        [&] { return service_->ListClusterDevices(ctx, across, by_cluster); })
                    .ok());
    ASSERT_TRUE(
        Through(ctx, "Devices/ListDevices", unnamed, [&] { return service_->ListDevices(ctx, unnamed, by_namespace); })
            .ok());
    for (const auto* listed : {&by_cluster, &by_namespace}) {
      std::vector<std::string> names;
      for (const auto& d : listed->items()) names.push_back(d.metadata().name());
      // Sorted because the order of the list is not what is being checked.
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, c.shown);
      // The total is 3 for both callers, although workspace 2 is shown one device. Narrowing drops
      // items from the page and leaves the count as it was, so the two need not agree.
      EXPECT_EQ(listed->pagination().total(), 3);
    }
  }
}

TEST_F(DeviceServiceTest, PatchesRewriteValuesWithTheStoredProtocolName) {
  ASSERT_TRUE(sandbox_.Seed(DeviceObject("d1", "m1")).ok());
  // The first value is JSON within JSON. With the text format's own escapes removed it is a JSON
  // string whose content is {"baud": 9600}, the same text form that protocol has in a Device
  // message.
  auto patch = Parse<apiv1beta1::PatchDevicesRequest>(R"pb(
    cluster: "edge-1" namespace: "ns1" name: "d1"
    data { op: replace path: "/spec/protocol" value: "\"{\\\"baud\\\": 9600}\"" }
    data { op: add path: "/spec/properties" value: "[{\"name\":\"t\",\"visitors\":\"{}\"}]" }
    data { op: add path: "/spec/nodeName" value: "node-1" }
    data { op: add path: "/spec/protocol/configData/x" value: "5" })pb");
  google::protobuf::Empty empty;
  ASSERT_TRUE(service_->PatchDevices(ctx_, patch, empty).ok());
  // One read for each of the two operations, on /spec/protocol and /spec/properties, that need the
  // stored protocol name. The other two paths cause none, and the name is not kept between
  // operations.
  EXPECT_EQ(Calls("GetCustomResourceJSON").size(), 2u);
  const auto& sent = static_cast<const ext::PatchCustomResourceRequest&>(*Calls("PatchCustomResource").back().request);
  EXPECT_EQ(sent.patch_type(), ext::PatchCustomResourceRequest::PATCH_TYPE_JSON);
  // "modbus" comes from the stored device, as the patch does not name it. On paths without a
  // special form, a value that parses as JSON is sent as JSON, so "5" becomes the number 5, and
  // "node-1", which does not parse, becomes a string. The object keys come out in alphabetical
  // order.
  EXPECT_EQ(sent.data(),
            R"([{"op":"replace","path":"/spec/protocol","value":{"configData":{"baud":9600},"protocolName":"modbus"}},)"
            R"({"op":"add","path":"/spec/properties","value":[{"desired":{"value":""},"name":"t","reportToCloud":true,)"
            R"("visitors":{"configData":{},"protocolName":"modbus"}}]},)"
            R"({"op":"add","path":"/spec/nodeName","value":"node-1"},)"
            R"({"op":"add","path":"/spec/protocol/configData/x","value":5}])");
  Json stored = sandbox_.Stored("devices", "v1beta1", "ns1", "d1");
  // The operations apply in the order given: the replace drops the old "slave" and leaves "baud",
  // then the last one adds "x" to the new configData.
  EXPECT_EQ(stored["spec"]["protocol"]["configData"], Json::parse(R"({"baud":9600,"x":5})"));
  EXPECT_EQ(stored["spec"]["nodeName"], "node-1");

  // The same missing device gives two different codes. A path that needs the protocol name fails
  // while reading the device, as Internal with NotFound in the text; another path gets as far as
  // the patch, whose NotFound is passed on as it is.
  struct Case {
    const char* name;
    std::string request;
    absl::StatusCode code;
    std::string text;  // beginning
  } failures[] = {
      {"missing device, path needs the protocol name",
       R"pb(cluster: "edge-1" namespace: "ns1" name: "none" data { op: add path: "/spec/protocol" value: "\"{}\"" })pb",
       absl::StatusCode::kInternal,
       "get device failed: rpc error: code = NotFound desc = get device detail failed: rpc error: code = NotFound"},
      {"missing device, other path",
       R"pb(cluster: "edge-1" namespace: "ns1" name: "none" data { op: add path: "/spec/nodeName" value: "n" })pb",
       absl::StatusCode::kNotFound, "patch device failed: rpc error: code = NotFound"},
      {"value not in the handler's form",
       R"pb(cluster: "edge-1" namespace: "ns1" name: "d1" data { op: remove path: "/spec/protocol" })pb",
       absl::StatusCode::kInternal, "parse JSON to resources failed: "},
      {"null spec",
       R"pb(cluster: "edge-1" namespace: "ns1" name: "d1" data { op: replace path: "/spec" value: "null" })pb",
       absl::StatusCode::kInvalidArgument, "parse JSON to resources failed: a device spec is required"},
      {"no operation named",
       R"pb(cluster: "edge-1" namespace: "ns1" name: "d1" data { path: "/spec/nodeName" value: "n" })pb",
       absl::StatusCode::kInvalidArgument, "patch device failed: "},
  };
  for (const auto& c : failures) {
    // Besides separating the cases, this leaves only the last case's requests in the journal,
    // which the check after the loop reads.
    sandbox_.Quarn().Journal().Clear();
    absl::Status st = service_->PatchDevices(ctx_, Parse<apiv1beta1::PatchDevicesRequest>(c.request), empty);
    EXPECT_EQ(st.code(), c.code) << c.name << ": " << st;
    EXPECT_EQ(std::string(st.message()).rfind(c.text, 0), 0u) << c.name << ": " << st;
  }
  // An operation without an op is not refused by the service. It is sent under the enum's own
  // name, and the InvalidArgument comes back from the other side.
  EXPECT_EQ(static_cast<const ext::PatchCustomResourceRequest&>(*Calls("PatchCustomResource").back().request).data(),
            R"([{"op":"OPERATOR_UNSPECIFIED","path":"/spec/nodeName","value":"n"}])");
}

TEST_F(DeviceServiceTest, BindNodeMergesTheNodeName) {
  ASSERT_TRUE(sandbox_.Seed(DeviceObject("d1", "m1")).ok());
  google::protobuf::Empty empty;
  // The second round binds the empty name to the device the first round bound, which is how a
  // device is released from its node.
  for (const std::string node : {"edge-node-1", ""}) {
    auto req = Parse<apiv1beta1::BindNodeRequest>(R"pb(cluster: "edge-1" namespace: "ns1" name: "d1")pb");
    req.set_nodename(node);
    ASSERT_TRUE(service_->BindNode(ctx_, req, empty).ok());
    const auto& sent = static_cast<const ext::PatchCustomResourceRequest&>(*Calls("PatchCustomResource").back().request);
    EXPECT_EQ(sent.patch_type(), ext::PatchCustomResourceRequest::PATCH_TYPE_MERGE);
    // With no sub-resource named, the patch goes to the device object itself.
    EXPECT_EQ(sent.sub_resources_size(), 0);
    Json stored = sandbox_.Stored("devices", "v1beta1", "ns1", "d1");
    // value() gives "" both for a missing nodeName and for an empty one, so the check holds
    // whichever way the release is stored.
    EXPECT_EQ(stored["spec"].value("nodeName", ""), node);
    // A merge patch changes just the fields it carries, so the rest of the spec must still be
    // there after binding.
    EXPECT_EQ(stored["spec"]["protocol"]["protocolName"], "modbus");
  }
}

TEST_F(DeviceServiceTest, BatchDeleteReportsFailedItemsAlone) {
  ASSERT_TRUE(sandbox_.Seed(DeviceObject("d1", "m1")).ok());
  ASSERT_TRUE(sandbox_.Seed(DeviceObject("d3", "m1", "ns2")).ok());
  // The item that fails stands between two that succeed, so the test also shows that a failure
  // does not stop those after it.
  auto req = Parse<common::BatchResourceRequest>(R"pb(
    cluster: "edge-1" dataList { id: "d1" namespace: "ns1" } dataList { id: "missing" namespace: "ns1" }
    dataList { id: "d3" namespace: "ns2" })pb");
  CallContext ctx = Audited("1");
  common::BatchResourceResponse resp;
  // The call itself succeeds although an item failed. Callers must look at failnum and
  // taskresults, not at the status alone.
  ASSERT_TRUE(service_->BatchDeleteDevices(ctx, req, resp).ok());
  EXPECT_EQ(resp.successnum(), 2);
  EXPECT_EQ(resp.failnum(), 1);
  ASSERT_EQ(resp.taskresults_size(), 1);
  EXPECT_EQ(resp.taskresults(0).id(), "missing");
  EXPECT_FALSE(resp.taskresults(0).status());
  // The item's text repeats the code: the error of the delete, with its own prefix, is written out
  // once more in the "rpc error" form.
  EXPECT_EQ(resp.taskresults(0).errmsg().rfind("rpc error: code = NotFound desc = delete device failed: ", 0), 0u)
      << resp.taskresults(0).errmsg();
  EXPECT_TRUE(sandbox_.Stored("devices", "v1beta1", "ns2", "d3").is_null());
  EXPECT_EQ(ctx.override_audit->verb, "BatchDelete");
  ASSERT_TRUE(ctx.override_audit->obj_ref.has_value());
  // All requested names are joined by commas in request order, the failed one included. The
  // namespaces do not show, though d3 is in another one.
  EXPECT_EQ(ctx.override_audit->obj_ref->name, "d1,missing,d3");
  EXPECT_EQ(ctx.override_audit->obj_ref->resource, "devices");
  EXPECT_EQ(ctx.override_audit->obj_ref->api_group, "devices.kubeedge.io");
  EXPECT_EQ(ctx.override_audit->obj_ref->api_version, "v1beta1");

  // More than 100 segments: nothing is deleted, the call is still audited.
  common::BatchResourceRequest big;
  big.set_cluster(kCluster);
  // The limit of 100 in the message counts segments of the batch, not items, so it takes far more
  // than 100 items to go over it.
  for (int i = 0; i < 1001; ++i) {
    auto* item = big.add_datalist();
    item->set_id("x" + std::to_string(i));
    item->set_namespace_("ns1");
  }
  sandbox_.Quarn().Journal().Clear();
  // A fresh call with a new audit record, so that the verb checked below cannot be left over from
  // the first batch.
  CallContext big_ctx = Audited("1");
  absl::Status st = service_->BatchDeleteDevices(big_ctx, big, resp);
  EXPECT_EQ(st.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(std::string(st.message()), "batchtask executeTask: max goruntine is 100");
  EXPECT_TRUE(Calls("DeleteCustomResource").empty());
  EXPECT_EQ(big_ctx.override_audit->verb, "BatchDelete");
}

// The v1beta1 services name no workspace: reach is the caller's workspaces
// together, whatever workspace id a request carries.
TEST_F(DeviceServiceTest, ANamespaceGrantReachesOnlyItsNamespace) {
  // Device and model bear the same names in both namespaces, so a mix-up of namespaces would show
  // as the wrong object listed or deleted and not as a plain NotFound.
  for (const char* ns : {"ns1", "ns2"}) {
    ASSERT_TRUE(sandbox_.Seed(DeviceObject("d1", "m1", ns)).ok());
    Json model = {{"apiVersion", "devices.kubeedge.io/v1beta1"},
                  {"kind", "DeviceModel"},
                  {"metadata", {{"name", "m1"}, {"namespace", ns}}},
                  {"spec", {{"protocol", "modbus"}}}};
    ASSERT_TRUE(sandbox_.Seed(model).ok());
  }
  DeviceModelService models(sandbox_.Apiextensions(), "v1beta1", ws_);
  struct Case {
    std::string ids;
    std::vector<std::string> shown;
  } lists[] = {{"1", {"ns1", "ns2"}}, {"2", {"ns1"}}, {"2,1", {"ns1", "ns2"}}};
  // workspaceId is 1 for every caller in the table, yet workspace 2 must still see ns1 alone.
  const auto cluster_devices = Parse<apiv1beta1::ListClusterDeviceRequest>(
      R"pb(cluster: "edge-1" workspaceId: 1 page: 1 page_size: 10)pb");
  const auto cluster_models =
      Parse<apiv1beta1::ListClusterDeviceModelRequest>(R"pb(cluster: "edge-1" page: 1 page_size: 10)pb");
  const auto unnamed_devices = Parse<apiv1beta1::ListDeviceRequest>(R"pb(cluster: "edge-1" page: 1 page_size: 10)pb");
  for (const auto& c : lists) {
    CallContext ctx = testing::CallerIn(c.ids);
    apiv1beta1::ListDeviceResponse devices;
    ASSERT_TRUE(Through(ctx, "Devices/ListClusterDevices", cluster_devices, [&] {
                  return service_->ListClusterDevices(ctx, cluster_devices, devices);
                }).ok()) << c.ids;
    apiv1beta1::ListDeviceModelResponse listed_models;
    ASSERT_TRUE(Through(ctx, "DeviceModels/ListClusterDeviceModels", cluster_models, [&] {
                  return models.ListClusterDeviceModels(ctx, cluster_models, listed_models);
                }).ok()) << c.ids;
    // A namespace list naming none runs across the cluster too.
    apiv1beta1::ListDeviceResponse unnamed;
    ASSERT_TRUE(Through(ctx, "Devices/ListDevices", unnamed_devices, [&] {
                  return service_->ListDevices(ctx, unnamed_devices, unnamed);
                }).ok()) << c.ids;
    std::vector<std::string> seen, seen_models, seen_unnamed;
    for (const auto& d : devices.items()) seen.push_back(d.metadata().namespace_());
    for (const auto& m : listed_models.items()) seen_models.push_back(m.metadata().namespace_());
    for (const auto& d : unnamed.items()) seen_unnamed.push_back(d.metadata().namespace_());
    std::sort(seen.begin(), seen.end());
    std::sort(seen_models.begin(), seen_models.end());
    std::sort(seen_unnamed.begin(), seen_unnamed.end());
    EXPECT_EQ(seen, c.shown) << c.ids;
    EXPECT_EQ(seen_models, c.shown) << c.ids;
    EXPECT_EQ(seen_unnamed, c.shown) << c.ids;
  }

  // A batch item outside the grant fails alone, with the refusal text.
  CallContext ctx = Audited("2");
  // The refused item comes first, to show that the one after it is still carried out.
  auto req = Parse<common::BatchResourceRequest>(R"pb(
    cluster: "edge-1" workspaceId: 1 dataList { id: "d1" namespace: "ns2" } dataList { id: "d1" namespace: "ns1" })pb");
  common::BatchResourceResponse resp;
  // The step lets the batch through although one item lies outside the grant. The service then
  // judges item by item, which is why the status here is OK.
  ASSERT_TRUE(Through(ctx, "Devices/BatchDeleteDevices", req, [&] {
                return service_->BatchDeleteDevices(ctx, req, resp);
              }).ok());
  EXPECT_EQ(resp.successnum(), 1);
  ASSERT_EQ(resp.taskresults_size(), 1);
  EXPECT_EQ(resp.taskresults(0).errmsg(),
            "rpc error: code = PermissionDenied desc = cannot to access the ns2 namespace in edge-1 clsuter");
  EXPECT_TRUE(sandbox_.Stored("devices", "v1beta1", "ns1", "d1").is_null());
  EXPECT_FALSE(sandbox_.Stored("devices", "v1beta1", "ns2", "d1").is_null());
  // Turns the same request into one for the models: the ids change, the namespaces ns2 and ns1
  // stay, so the split between refused and deleted is the same.
  for (auto& item : *req.mutable_datalist()) item.set_id("m1");
  ASSERT_TRUE(Through(ctx, "DeviceModels/BatchDeleteDeviceModels", req, [&] {
                return models.BatchDeleteDeviceModels(ctx, req, resp);
              }).ok());
  // resp still holds the count 1 from the device batch. 1 here, and not 2, shows that the count is
  // set anew and not added to.
  EXPECT_EQ(resp.successnum(), 1);
  EXPECT_TRUE(sandbox_.Stored("devicemodels", "v1beta1", "ns1", "m1").is_null());
  EXPECT_FALSE(sandbox_.Stored("devicemodels", "v1beta1", "ns2", "m1").is_null());

  // Single calls: the namespace, and a cluster the caller's workspaces lack.
  struct Refusal {
    std::string ids;
    // Workspace 2 holds the cluster but not ns2 and is refused for the namespace. Workspace 3 has
    // no grant in this fixture and is refused for the cluster, before the namespace matters.
    std::string text;
  } refusals[] = {{"2", "cannot to access the ns2 namespace in edge-1 clsuter"},
                  {"3", "cannot to access the edge-1 cluster in 0 workspace"}};
  for (const auto& r : refusals) {
    // The seeding, lists and batches above may have left entries, so the journal is emptied before
    // checking that a refusal sends nothing.
    sandbox_.Quarn().Journal().Clear();
    CallContext caller = testing::CallerIn(r.ids);
    apiv1beta1::Device device;
    google::protobuf::Empty empty;
    const auto get =
        Parse<apiv1beta1::GetDeviceRequest>(R"pb(cluster: "edge-1" namespace: "ns2" name: "d1" workspaceId: 1)pb");
    const auto bind =
        Parse<apiv1beta1::BindNodeRequest>(R"pb(cluster: "edge-1" namespace: "ns2" name: "d1" nodeName: "n")pb");
    for (absl::Status st :
         {Through(caller, "Devices/GetDevice", get, [&] { return service_->GetDevice(caller, get, device); }),
          Through(caller, "Devices/BindNode", bind, [&] { return service_->BindNode(caller, bind, empty); })}) {
      EXPECT_EQ(st.code(), absl::StatusCode::kPermissionDenied) << r.ids;
      // The text speaks of workspace 0 for workspace 3 even on the get request, which carries
      // workspaceId 1.
      EXPECT_EQ(st.message(), r.text) << r.ids;
    }
    EXPECT_TRUE(sandbox_.Quarn().Journal().Calls().empty()) << r.ids;
  }
}

// The step asks nothing of a request naming no cluster: the namespace it
// names must still be held in one of the caller's clusters.
TEST_F(DeviceServiceTest, ARequestNamingNoClusterNeedsItsNamespaceHeldSomewhere) {
  DeviceModelService models(sandbox_.Apiextensions(), "v1beta1", ws_);
  CallContext caller = testing::CallerIn("2");
  const auto get = Parse<apiv1beta1::GetDeviceRequest>(R"pb(namespace: "ns2" name: "d1")pb");
  // Name and spec are both given, so the refusal cannot come from the checks on the arguments.
  const auto create = Parse<apiv1beta1::CreateDeviceRequest>(R"pb(namespace: "ns2" metadata { name: "d1" } spec {})pb");
  const auto list = Parse<apiv1beta1::ListDeviceRequest>(R"pb(namespace: "ns2")pb");
  const auto get_model = Parse<apiv1beta1::GetDeviceModelRequest>(R"pb(namespace: "ns2" name: "m1")pb");
  apiv1beta1::Device device;
  apiv1beta1::ListDeviceResponse devices;
  apiv1beta1::DeviceModel model;
  for (absl::Status st :
       {Through(caller, "Devices/GetDevice", get, [&] { return service_->GetDevice(caller, get, device); }),
        Through(caller, "Devices/CreateDevice", create, [&] { return service_->CreateDevice(caller, create, device); }),
        Through(caller, "Devices/ListDevices", list, [&] { return service_->ListDevices(caller, list, devices); }),
        Through(caller, "DeviceModels/GetDeviceModel", get_model,
                [&] { return models.GetDeviceModel(caller, get_model, model); })}) {
    // Comparing statuses covers the code and the full text at once, so a device, a list and a
    // model must all be refused in the same words.
    EXPECT_EQ(st, absl::PermissionDeniedError("cannot to access the ns2 namespace in any visible clsuters"));
  }
  // The journal needs no clearing first, as nothing in this test or its setup is meant to reach
  // the service before the four refused calls.
  EXPECT_TRUE(sandbox_.Quarn().Journal().Calls().empty());
}

}  // namespace
}  // namespace vorn::portune::biz::device
