// The edge API's REST routes of both versions, served by the gateway into
// the call pipeline, with fake services behind the server's method table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/v1beta1/rpc.pb.h"
#include "core/v1beta2/rpc.pb.h"
#include "pkg/portune/testing/route_stand.h"

namespace vorn::portune::grpcgateway {
namespace {

using portune::testing::RecordingWriter;
using portune::testing::RouteCase;
using portune::testing::RouteStand;

// Lists four services in both versions, built once on the first call and returned by reference.
// The list feeds both the stand's method table and the query table test, which splits it by
// version prefix, so a service added here also has to get its bindings listed in that test.
const std::vector<std::string>& EdgeServices() {
  static const std::vector<std::string> services = {
      "vorn.io.api.core.v1beta1.EdgeUnits", "vorn.io.api.core.v1beta1.Devices",
      "vorn.io.api.core.v1beta1.DeviceModels", "vorn.io.api.core.v1beta1.Image",
      "vorn.io.api.core.v1beta2.EdgeUnits", "vorn.io.api.core.v1beta2.Devices",
      "vorn.io.api.core.v1beta2.DeviceModels", "vorn.io.api.core.v1beta2.Image",
  };
  return services;
}

// Every method is implemented but v1beta1 ListArtifacts and v1beta2
// GetAddons; a request whose name is "missing" or "forbidden" answers
// NotFound or PermissionDenied, as a service would.
portune::testing::RouteStandOptions Options(bool serve) {
  // Methods are named here by their full path, "/package.Service/Method", the form the route cases
  // use for the method they expect to reach.
  return {.services = EdgeServices(),
          .unimplemented = {"/vorn.io.api.core.v1beta1.Image/ListArtifacts",
                            "/vorn.io.api.core.v1beta2.EdgeUnits/GetAddons"},
          .answer = [](const google::protobuf::Message& request, google::protobuf::Message&) {
            // The response parameter is unnamed and never filled, so a successful call answers
            // with an empty message. That is why the expected texts of the 200 cases describe the
            // request and not the answer, and why the metadata test sees "{}" and zero counts.
            const std::string name = portune::testing::NameOf(request);
            // The route cases compare these two texts word for word in the "message" of the error
            // body, so a change here needs the same change there.
            if (name == "missing") return absl::NotFoundError("edgeunit missing not found");
            if (name == "forbidden") return absl::PermissionDeniedError("cannot to access the c1 cluster in 3 workspace");
            return absl::OkStatus();
          },
          .serve = serve};
}

// GoogleTest builds a new fixture object for each test, so each test gets its own stand. The test
// that starts before serving relies on this when it expects absolute call counts of 0 and 1.
class EdgeRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stand is built here and not in a constructor because ServeAtOnce is virtual: while the
    // base constructor runs, the derived override is not yet in effect, and the server would serve
    // at once in both fixtures.
    stand_ = std::make_unique<RouteStand>(Options(ServeAtOnce()));
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test sends requests to a
    // stand that did not start.
    ASSERT_TRUE(stand_->Start().ok());
  }

  RecordingWriter Do(const std::string& method, const std::string& target, const std::string& body = "",
                     std::vector<utils::httpserver::Header> headers = {}) {
    return stand_->Do(method, target, body, std::move(headers));
  }
  void Run(const std::vector<RouteCase>& cases) { stand_->Run(cases); }

  // The one switch between the two fixtures. Its value goes through Options into the stand's serve
  // option.
  virtual bool ServeAtOnce() const { return true; }

  // Empty until SetUp, since the options depend on the virtual call there.
  std::unique_ptr<RouteStand> stand_;
};

// The routes are in place before the server serves.
class EdgeRoutesBeforeServingTest : public EdgeRoutesTest {
 protected:
  // With false the stand still starts and its routes can be called, but the test has to call
  // StartServing on the pipeline itself before a call gets through.
  bool ServeAtOnce() const override { return false; }
};

// Every route with values in its variables reaches its own method with the
// values bound, so no route shadows another.
TEST_F(EdgeRoutesTest, EveryRouteReachesItsMethodWithItsPathValues) {
  // Guards the next check: with an empty route table it would have nothing to compare and prove
  // nothing.
  ASSERT_FALSE(stand_->mux().router().Routes().empty());
  stand_->ExpectEveryRouteReachesItsMethod();
}

// Which bindings read the query string; each skips the fields its path sets.
TEST(EdgeRouteTable, QueryIsReadWhereThePathLeavesFieldsOver) {
  // Names have the form Service_Method_index, where the index is the method's binding. A binding
  // missing from the set ignores its query: EdgeUnits_GetEdgeUnit_0 is not listed, and the request
  // case for /edgeunits/e1?name=e2&x=%zz accordingly expects 200 with only the path's name.
  const std::set<std::string> v1beta1 = {
      "EdgeUnits_ListEdgeUnit_0",        "Devices_ListClusterDevices_0",
      "Devices_ListDevices_0",           "Devices_GetDevice_0",
      "Devices_DeleteDevice_0",          "DeviceModels_ListClusterDeviceModels_0",
      "DeviceModels_ListDeviceModels_0", "DeviceModels_GetDeviceModel_0",
      "DeviceModels_DeleteDeviceModel_0", "Image_ListRegistries_0",
      "Image_ListProjects_0",            "Image_ListRepositories_0",
      "Image_ListArtifacts_0",
  };
  // In this version index 0 is the workspace path and index 1 the plain one. GetEdgeUnit appears
  // only with 1: the workspace path already sets name and workspaceId, while the plain path leaves
  // workspaceId to the query. Lists appear with both, because page and page_size are left over
  // either way.
  const std::set<std::string> v1beta2 = {
      "EdgeUnits_GetEdgeUnit_1",
      "EdgeUnits_ListEdgeUnit_0",
      "EdgeUnits_ListEdgeUnit_1",
      "EdgeUnits_DeleteEdgeUnit_1",
      "EdgeUnits_GetAddons_1",
      "EdgeUnits_GetComponentsRepository_1",
      "EdgeUnits_ListCloudCoreHostIPs_1",
      "Devices_ListClusterDevices_0",
      "Devices_ListClusterDevices_1",
      "Devices_ListDevices_0",
      "Devices_ListDevices_1",
      "Devices_GetDevice_1",
      "Devices_DeleteDevice_1",
      "DeviceModels_ListClusterDeviceModels_0",
      "DeviceModels_ListClusterDeviceModels_1",
      "DeviceModels_ListDeviceModels_0",
      "DeviceModels_ListDeviceModels_1",
      "DeviceModels_GetDeviceModel_1",
      "DeviceModels_DeleteDeviceModel_1",
      "Image_DetectCorvale_1",
      "Image_ListRegistries_0",
      "Image_ListRegistries_1",
      "Image_ListProjects_0",
      "Image_ListProjects_1",
      "Image_ListRepositories_0",
      "Image_ListRepositories_1",
      "Image_ListArtifacts_0",
      "Image_ListArtifacts_1",
  };
  // Names without the v1beta1 prefix all go to the second list, so a service of a third version
  // would be counted with v1beta2 and show up as extra entries there.
  std::vector<std::string> services1, services2;
  for (const std::string& name : EdgeServices()) {
    (name.starts_with("vorn.io.api.core.v1beta1.") ? services1 : services2).push_back(name);
  }
  // QueryRoutes is called on the class without a started stand, which is why this test needs no
  // fixture.
  const std::set<std::string> got1 = RouteStand::QueryRoutes(services1);
  const std::set<std::string> got2 = RouteStand::QueryRoutes(services2);
  // Whole sets are compared, so a binding that stops reading its query fails the test just as a
  // new one does. The order of the names above does not matter.
  EXPECT_EQ(got1, v1beta1);
  EXPECT_EQ(got2, v1beta2);
}

// Both prefixes are joined with the rest of the target through std::string, since two character
// arrays cannot be added.
constexpr char kV1[] = "/apis/core.vorn.io/v1beta1";
constexpr char kV2[] = "/apis/core.vorn.io/v1beta2";

// A case holds a description, HTTP method, target, body, expected status, expected text and, in
// many cases, the full method name. For status 200 the text is the request as the service received
// it, in protobuf text form; for errors it is the JSON answer.
TEST_F(EdgeRoutesTest, V1beta1RequestsAreBuiltFromPathQueryAndBody) {
  const std::string b = kV1;
  // The cases fix which source wins. Path values override the body: a PUT to /edgeunits/e1 with
  // the name "other" arrives as name "e1", while the body's metadata stays. They also shut out the
  // query: cluster=c2 on a path with c1 is ignored without an error, as is the unknown key nosuch,
  // yet page=2 is set. Routes that take a body ignore the query, so workspaceId=3 there loses to
  // the body's 2.
  const std::vector<RouteCase> cases = {
      {"path only; its query is not read", "GET", b + "/edgeunits/e1?name=e2&x=%zz", "", 200, R"(name: "e1")",
       "/vorn.io.api.core.v1beta1.EdgeUnits/GetEdgeUnit"},
      {"an empty filter lets the query set any field", "GET",
       b + "/edgeunits?cluster=c1&page_size=5&page=2&search=s&nosuch=1", "", 200,
       R"(page: 2 page_size: 5 search: "s" cluster: "c1")", "/vorn.io.api.core.v1beta1.EdgeUnits/ListEdgeUnit"},
      {"the path wins over the body", "PUT", b + "/edgeunits/e1", R"({"name":"other","metadata":{"name":"m"}})", 200,
       R"(name: "e1" metadata { name: "m" })", "/vorn.io.api.core.v1beta1.EdgeUnits/UpdateEdgeUnit"},
      {"resource policies take the empty message, whatever the query", "GET",
       b + "/edgeunit-resource-policies?x=%zz", "", 200, "",
       "/vorn.io.api.core.v1beta1.EdgeUnits/ListEdgeUnitResourcePolicies"},
      {"cluster-wide device list", "GET", b + "/clusters/c1/namespaces/devices", "", 200, R"(cluster: "c1")",
       "/vorn.io.api.core.v1beta1.Devices/ListClusterDevices"},
      {"a namespace named devices", "GET", b + "/clusters/c1/namespaces/devices/devices", "", 200,
       R"(cluster: "c1" namespace: "devices")", "/vorn.io.api.core.v1beta1.Devices/ListDevices"},
      {"query cannot set path fields", "GET",
       b + "/clusters/c1/namespaces/ns1/devices?cluster=c2&namespace=n2&cluster.x=1&page=2&pageSize=3&modelName=m&"
           "workspaceId=4",
       "", 200, R"(cluster: "c1" namespace: "ns1" page: 2 page_size: 3 modelName: "m" workspaceId: 4)"},
      {"a body route reads no query", "POST", b + "/clusters/c1/namespaces/ns1/devices?workspaceId=3",
       R"({"cluster":"x","namespace":"y","workspaceId":2})", 200, R"(cluster: "c1" namespace: "ns1" workspaceId: 2)",
       "/vorn.io.api.core.v1beta1.Devices/CreateDevice"},
      {"batch delete of device models; the path sets the cluster", "DELETE", b + "/clusters/c1/namespaces/devicemodels",
       R"({"cluster":"c9","dataList":[{"id":"m1","namespace":"ns1"}]})", 200,
       R"(cluster: "c1" dataList { id: "m1" namespace: "ns1" })",
       "/vorn.io.api.core.v1beta1.DeviceModels/BatchDeleteDeviceModels"},
      {"an empty body is no error", "DELETE", b + "/clusters/c1/namespaces/devices", "", 200, R"(cluster: "c1")",
       "/vorn.io.api.core.v1beta1.Devices/BatchDeleteDevices"},
      {"text after the body's object is not read", "PATCH", b + "/clusters/c1/namespaces/ns1/devices/d1/bind-node",
       R"({"nodeName":"n1"} trailing)", 200, R"(cluster: "c1" namespace: "ns1" name: "d1" nodeName: "n1")"},
      {"registry detection", "GET", b + "/registries/corvale?public=1", "", 200, "",
       "/vorn.io.api.core.v1beta1.Image/DetectCorvale"},
      {"a registry named corvale", "GET", b + "/registries/corvale/projects?public=True", "", 200,
       R"(registry: "corvale" public: true)", "/vorn.io.api.core.v1beta1.Image/ListProjects"},
      {"proto and JSON names", "GET", b + "/registries/r1/repositories?show_artifacts=t&fuzzyName=n&registry=r2", "",
       200, R"(registry: "r1" fuzzy_name: "n" show_artifacts: true)"},
      {"a boolean the parser refuses", "GET", b + "/registries?public=yes", "", 400,
       R"({"code":3,"message":"parsing field \"public\": strconv.ParseBool: parsing \"yes\": invalid syntax","details":[]})"},
      {"an integer the parser refuses", "GET", b + "/clusters/c1/namespaces/devicemodels?page=abc", "", 400,
       R"({"code":3,"message":"parsing field \"page\": strconv.ParseInt: parsing \"abc\": invalid syntax","details":[]})"},
      {"two values for one field", "GET", b + "/clusters/c1/namespaces/devicemodels?page=1&page=2", "", 400,
       R"({"code":3,"message":"too many values for field \"page\": 1, 2","details":[]})"},
      {"a variable never spans two segments", "GET", b + "/edgeunits/a/b", "", 404,
       R"({"code":5,"message":"Not Found","details":[]})"},
      {"a method without implementation", "GET", b + "/registries/r1/repositories/p1/artifacts", "", 501,
       R"({"code":12,"message":"method ListArtifacts not implemented","details":[]})"},
      {"the service's NotFound", "GET", b + "/edgeunits/missing", "", 404,
       R"({"code":5,"message":"edgeunit missing not found","details":[]})",
       "/vorn.io.api.core.v1beta1.EdgeUnits/GetEdgeUnit"},
      {"the service's PermissionDenied", "DELETE", b + "/clusters/c1/namespaces/ns1/devicemodels/forbidden", "", 403,
       R"({"code":7,"message":"cannot to access the c1 cluster in 3 workspace","details":[]})",
       "/vorn.io.api.core.v1beta1.DeviceModels/DeleteDeviceModel"},
  };
  // In the error cases a method name is given only where the service itself answers, as for
  // "missing" and "forbidden". The other errors arise before a service is called and name no
  // method.
  Run(cases);
}

// The same method is reached through two paths that differ in where workspaceId comes from.
// /edgeunits/e1?workspaceId=4 and /workspaces/4/edgeunits/e1 both arrive as name "e1", workspaceId
// 4, but on the workspace path a workspaceId in the query or body has no effect.
TEST_F(EdgeRoutesTest, V1beta2WorkspaceTwinsReachTheSameMethod) {
  const std::string b = kV2;
  // Targets append the id next, so w + "/3/edgeunits" is the list for workspace 3.
  const std::string w = b + "/workspaces";
  // Integers are read differently by source. In the path the prefix picks the base: 0x1f gives
  // 1*16+15 = 31 and 010 gives 8. In the query they are decimal: 010 gives 10 and 0x10 is refused
  // with 400. The path value 2147483648 is one more than an int32 can hold and answers 400 as out
  // of range. The wording differs too: path errors name the parameter, query errors the field, by
  // its proto name page_size even when the key was pageSize.
  const std::vector<RouteCase> cases = {
      {"plain binding: the query sets workspaceId, not the path's name", "GET",
       b + "/edgeunits/e1?name=e2&name.first=x&workspaceId=4", "", 200, R"(name: "e1" workspaceId: 4)",
       "/vorn.io.api.core.v1beta2.EdgeUnits/GetEdgeUnit"},
      {"workspace binding: the query is not read", "GET", w + "/4/edgeunits/e1?workspaceId=5&x=%zz", "", 200,
       R"(name: "e1" workspaceId: 4)", "/vorn.io.api.core.v1beta2.EdgeUnits/GetEdgeUnit"},
      {"workspace list: the query sets all but workspaceId", "GET", w + "/3/edgeunits?workspaceId=8&page=2&page_size=5",
       "", 200, R"(page: 2 page_size: 5 workspaceId: 3)", "/vorn.io.api.core.v1beta2.EdgeUnits/ListEdgeUnit"},
      {"hex path integer", "GET", w + "/0x1f/edgeunits", "", 200, "workspaceId: 31"},
      {"octal path integer", "GET", w + "/010/edgeunits", "", 200, "workspaceId: 8"},
      {"negative path integer", "GET", w + "/-2/edgeunits", "", 200, "workspaceId: -2"},
      {"path integer out of range", "GET", w + "/2147483648/edgeunits", "", 400,
       R"({"code":3,"message":"type mismatch, parameter: workspaceId, error: strconv.ParseInt: parsing \"2147483648\": value out of range","details":[]})"},
      {"path integer that is no number", "GET", w + "/ws1/edgeunits", "", 400,
       R"({"code":3,"message":"type mismatch, parameter: workspaceId, error: strconv.ParseInt: parsing \"ws1\": invalid syntax","details":[]})"},
      {"query integers are decimal", "GET", b + "/edgeunits?page=010", "", 200, "page: 10"},
      {"query integer in hex", "GET", b + "/edgeunits?page=0x10", "", 400,
       R"({"code":3,"message":"parsing field \"page\": strconv.ParseInt: parsing \"0x10\": invalid syntax","details":[]})"},
      {"two values by the JSON name", "GET", b + "/edgeunits?pageSize=1&pageSize=2", "", 400,
       R"({"code":3,"message":"too many values for field \"page_size\": 1, 2","details":[]})"},
      {"a dotted key through a scalar", "GET", b + "/edgeunits?page.x=1", "", 400,
       R"({"code":3,"message":"invalid path: \"page\" is not a message","details":[]})"},
      {"workspace path over the body", "PUT", w + "/3/clusters/c1/namespaces/default/devices/d1",
       R"({"cluster":"c2","workspaceId":9,"metadata":{"name":"d1"}})", 200,
       R"(cluster: "c1" namespace: "default" name: "d1" metadata { name: "d1" } workspaceId: 3)",
       "/vorn.io.api.core.v1beta2.Devices/UpdateDevice"},
      {"plain path keeps the body's workspaceId", "PUT", b + "/clusters/c1/namespaces/default/devices/d1",
       R"({"cluster":"c2","workspaceId":9})", 200, R"(cluster: "c1" namespace: "default" name: "d1" workspaceId: 9)",
       "/vorn.io.api.core.v1beta2.Devices/UpdateDevice"},
      {"a body route reads no query", "POST", b + "/edgeunits?workspaceId=3", "{}", 200, "",
       "/vorn.io.api.core.v1beta2.EdgeUnits/CreateEdgeUnit"},
      {"workspace batch delete", "DELETE", w + "/2/clusters/c1/namespaces/devices",
       R"({"dataList":[{"id":"d1"}],"edgeunit":"e1"})", 200,
       R"(cluster: "c1" edgeunit: "e1" dataList { id: "d1" } workspaceId: 2)",
       "/vorn.io.api.core.v1beta2.Devices/BatchDeleteDevices"},
      {"a namespace named devicemodels", "DELETE", b + "/clusters/c1/namespaces/devicemodels/devicemodels/m1", "", 200,
       R"(cluster: "c1" namespace: "devicemodels" name: "m1")",
       "/vorn.io.api.core.v1beta2.DeviceModels/DeleteDeviceModel"},
      {"registry detection, plain: the empty filter skips nothing", "GET", b + "/registries/corvale?workspaceId=5", "",
       200, "workspaceId: 5", "/vorn.io.api.core.v1beta2.Image/DetectCorvale"},
      {"registries of a workspace", "GET", w + "/12/registries?global=true", "", 200, "global: true workspaceId: 12",
       "/vorn.io.api.core.v1beta2.Image/ListRegistries"},
      {"artifacts of a workspace", "GET",
       w + "/1/registries/r1/repositories/p1/artifacts?fuzzy_tag_name=v&repository=x", "", 200,
       R"(registry: "r1" repository: "p1" fuzzy_tag_name: "v" workspaceId: 1)",
       "/vorn.io.api.core.v1beta2.Image/ListArtifacts"},
      {"resource policies have no workspace route", "GET", w + "/3/edgeunit-resource-policies", "", 404,
       R"({"code":5,"message":"Not Found","details":[]})"},
      {"resource policies, plain", "GET", b + "/edgeunit-resource-policies?workspaceId=3", "", 200, "",
       "/vorn.io.api.core.v1beta2.EdgeUnits/ListEdgeUnitResourcePolicies"},
      {"a path only other methods serve", "POST", b + "/clusters/c1/namespaces/ns1/devices/d1", "", 501,
       R"({"code":12,"message":"Method Not Allowed","details":[]})"},
      {"literal segments compare exactly", "GET", b + "/EdgeUnits", "", 404,
       R"({"code":5,"message":"Not Found","details":[]})"},
      {"too few segments for any route", "GET", w + "/3", "", 404, R"({"code":5,"message":"Not Found","details":[]})"},
      {"a method without implementation, on both bindings", "GET", w + "/9/edgeunits/e1/addons", "", 501,
       R"({"code":12,"message":"method GetAddons not implemented","details":[]})"},
  };
  // Two kinds of failure share status 501 and code 12 and differ only in the message: a path that
  // exists for other HTTP methods, and a service method without implementation. A path that no
  // route matches answers 404 with code 5.
  Run(cases);
}

// Each body fails in the decoder, so the request must end with 400 before a service sees it, and
// the decoder's message must reach the client with its byte offset.
TEST_F(EdgeRoutesTest, MalformedBodiesAnswer400WithTheDecodersText) {
  struct BodyCase {
    std::string target;
    std::string body;
    // Holds the text as it stands inside the JSON answer, with its quotes already escaped, because
    // it is pasted into the expected body without further encoding.
    std::string message;
  };
  // Offsets count bytes from the start of the body. The first body is 25 bytes long and lacks its
  // last brace, so the input ends at 25. In the second, the value "x" ends after byte 18, just
  // before the closing brace. The array in the third is refused at its first byte, 0.
  const std::vector<BodyCase> cases = {
      {std::string(kV1) + "/edgeunits", R"({"metadata":{"name":"e1"})",
       "unexpected end of JSON input at offset 25"},
      // The body is read before the path sets workspaceId.
      {std::string(kV2) + "/workspaces/1/clusters/c1/namespaces/ns1/devices", R"({"workspaceId":"x"})",
       R"(field \"workspaceId\": invalid value for int32: \"x\" at offset 18)"},
      {std::string(kV2) + "/clusters/c1/namespaces/ns1/devicemodels", "[1]", "cannot read array as object at offset 0"},
  };
  for (const BodyCase& c : cases) {
    // The expectations in the loop are shared by all cases, so the trace tells which target and
    // body failed.
    SCOPED_TRACE(c.target + " " + c.body);
    // The recorder keeps counting across the loop, so the check below compares with the count
    // before this request instead of with zero.
    const int before = stand_->recorder().calls();
    RecordingWriter w = Do("POST", c.target, c.body);
    EXPECT_EQ(w.Status(), 400) << w.body();
    EXPECT_EQ(w.body(), R"({"code":3,"message":")" + c.message + R"(","details":[]})");
    EXPECT_EQ(stand_->recorder().calls(), before);
  }
}

TEST_F(EdgeRoutesTest, AnswersAndCallMetadata) {
  // Both headers are expected as call metadata under lower-case keys. Authorization keeps its
  // name, while Grpc-Metadata-Trace-Id loses its prefix and becomes trace-id.
  RecordingWriter deleted = Do("DELETE", std::string(kV2) + "/workspaces/3/edgeunits/e1", "",
                               {{"Authorization", "Bearer t1"}, {"Grpc-Metadata-Trace-Id", "abc"}});
  EXPECT_EQ(deleted.Status(), 200);
  EXPECT_EQ(deleted.GetHeader("Content-Type"), "application/json");
  EXPECT_EQ(deleted.body(), "{}");
  // Read before the batch request below, which in turn becomes the last recorded call.
  const auto& md = stand_->recorder().last().metadata;
  EXPECT_THAT(md.Values("authorization"), ::testing::ElementsAre("Bearer t1"));
  EXPECT_THAT(md.Values("trace-id"), ::testing::ElementsAre("abc"));

  RecordingWriter batch = Do("DELETE", std::string(kV1) + "/clusters/c1/namespaces/devices", R"({"dataList":[]})");
  EXPECT_EQ(batch.Status(), 200);
  // Fields at their default values are written out: the service filled in nothing, yet the counts
  // appear as 0 and the list as []. The "{}" above therefore means a message without fields, not
  // one whose empty fields were dropped.
  EXPECT_EQ(batch.body(), R"({"successNum":0,"failNum":0,"taskResults":[]})");
}

TEST_F(EdgeRoutesBeforeServingTest, CallsAnswer503UntilTheServerServes) {
  const std::string target = std::string(kV2) + "/workspaces/3/edgeunits/e1";
  RecordingWriter early = Do("GET", target);
  EXPECT_EQ(early.Status(), 503);
  // Before serving, the gateway answers 503 with code 14 and the text of a refused connection, so
  // the client sees an ordinary unavailable error and not a missing route.
  EXPECT_EQ(early.body(),
            R"({"code":14,"message":"connection error: desc = \"transport: Error while dialing: connection refused\"","details":[]})");
  // Zero shows that the early request was turned away before the service and not merely answered
  // with an error by it.
  EXPECT_EQ(stand_->recorder().calls(), 0);

  // Nothing is registered again here. The same target on the same stand now answers 200, so the
  // routes depend on the pipeline's state at the time of each call.
  stand_->pipeline().StartServing();
  RecordingWriter later = Do("GET", target);
  EXPECT_EQ(later.Status(), 200) << later.body();
  // Exactly one: the early request was neither counted nor kept back to run once serving began.
  EXPECT_EQ(stand_->recorder().calls(), 1);
}

}  // namespace
}  // namespace vorn::portune::grpcgateway
