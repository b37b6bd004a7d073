// The edge API's REST routes of both versions, served by the gateway into
// the call pipeline, with fake services behind the server's method table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/v1beta1/rpc.pb.h"
#include "core/v1beta2/rpc.pb.h"
#include "google/protobuf/descriptor.h"
#include "pkg/portune/grpcgateway/mux/route_table.h"
#include "pkg/portune/grpcgateway/mux/serve_mux.h"
#include "pkg/portune/grpcgateway/pipeline_upstream.h"
#include "pkg/portune/grpcgateway/testdata/recording_writer.h"
#include "pkg/portune/grpcserver/call_pipeline.h"

namespace vorn::portune::grpcgateway {
namespace {

namespace v1 = ::vorn::io::api::core::v1beta1;
namespace v2eu = ::vorn::io::api::core::v1beta2::edgeunit;
namespace v2img = ::vorn::io::api::core::v1beta2::image;
namespace common = ::vorn::io::api::common::v1alpha1;
namespace reg = ::quarn::io::api::corvale::v1alpha1;
using google::protobuf::Empty;
using google::protobuf::Message;
using grpcserver::CallContext;
using grpcserver::ServiceBuilder;
using testing::MakeRequest;
using testing::RecordingWriter;

const std::vector<std::string>& EdgeServices() {
  static const std::vector<std::string> services = {
      "vorn.io.api.core.v1beta1.EdgeUnits", "vorn.io.api.core.v1beta1.Devices",
      "vorn.io.api.core.v1beta1.DeviceModels", "vorn.io.api.core.v1beta1.Image",
      "vorn.io.api.core.v1beta2.EdgeUnits", "vorn.io.api.core.v1beta2.Devices",
      "vorn.io.api.core.v1beta2.DeviceModels", "vorn.io.api.core.v1beta2.Image",
  };
  return services;
}

// Keeps the last call; a request whose name is "missing" or "forbidden"
// answers NotFound or PermissionDenied, as a service would.
class FakeEdgeServices {
 public:
  struct Call {
    std::string full_method;
    std::unique_ptr<Message> request;
    domainobj::keys::CallMetadata metadata;
  };

  // Every method but v1beta1 ListArtifacts and v1beta2 GetAddons, which
  // stay unimplemented.
  void Register(grpcserver::ServiceRegistry& registry) {
    auto eu1 = registry.RegisterService("vorn.io.api.core.v1beta1.EdgeUnits");
    Add<v1::EdgeUnitCreateRequest, v1::EdgeUnit>(eu1, "CreateEdgeUnit");
    Add<v1::EdgeUnitNameRequest, v1::EdgeUnit>(eu1, "GetEdgeUnit");
    Add<v1::EdgeUnitListRequest, v1::EdgeUnitListResponse>(eu1, "ListEdgeUnit");
    Add<v1::EdgeUnitUpdateRequest, v1::EdgeUnit>(eu1, "UpdateEdgeUnit");
    Add<v1::EdgeUnitNameRequest, Empty>(eu1, "DeleteEdgeUnit");
    Add<v1::GetAddonsRequest, v1::GetAddonsResponse>(eu1, "GetAddons");
    Add<v1::EdgeUnitNameRequest, v1::EdgeUnitComponentsRepositoryResponse>(eu1, "GetComponentsRepository");
    Add<v1::CloudCoreHostIPsListRequest, v1::CloudCoreHostIPsListResponse>(eu1, "ListCloudCoreHostIPs");
    Add<Empty, v1::ResourcePolicyListResponse>(eu1, "ListEdgeUnitResourcePolicies");

    auto eu2 = registry.RegisterService("vorn.io.api.core.v1beta2.EdgeUnits");
    Add<v2eu::EdgeUnitCreateRequest, v2eu::EdgeUnit>(eu2, "CreateEdgeUnit");
    Add<v2eu::EdgeUnitNameRequest, v2eu::EdgeUnit>(eu2, "GetEdgeUnit");
    Add<v2eu::EdgeUnitListRequest, v2eu::EdgeUnitListResponse>(eu2, "ListEdgeUnit");
    Add<v2eu::EdgeUnitUpdateRequest, v2eu::EdgeUnit>(eu2, "UpdateEdgeUnit");
    Add<v2eu::EdgeUnitNameRequest, Empty>(eu2, "DeleteEdgeUnit");
    Add<v2eu::EdgeUnitNameRequest, v2eu::EdgeUnitComponentsRepositoryResponse>(eu2, "GetComponentsRepository");
    Add<v2eu::CloudCoreHostIPsListRequest, v2eu::CloudCoreHostIPsListResponse>(eu2, "ListCloudCoreHostIPs");
    Add<Empty, v2eu::ResourcePolicyListResponse>(eu2, "ListEdgeUnitResourcePolicies");

    // Both versions of devices and device models take the same messages.
    for (const char* version : {"v1beta1", "v1beta2"}) {
      auto dev = registry.RegisterService(std::string("vorn.io.api.core.") + version + ".Devices");
      Add<v1::ListClusterDeviceRequest, v1::ListDeviceResponse>(dev, "ListClusterDevices");
      Add<v1::ListDeviceRequest, v1::ListDeviceResponse>(dev, "ListDevices");
      Add<v1::GetDeviceRequest, v1::Device>(dev, "GetDevice");
      Add<v1::CreateDeviceRequest, v1::Device>(dev, "CreateDevice");
      Add<v1::UpdateDeviceRequest, v1::Device>(dev, "UpdateDevice");
      Add<v1::DeleteDeviceRequest, Empty>(dev, "DeleteDevice");
      Add<v1::BindNodeRequest, Empty>(dev, "BindNode");
      Add<common::BatchResourceRequest, common::BatchResourceResponse>(dev, "BatchDeleteDevices");
      Add<v1::PatchDevicesRequest, Empty>(dev, "PatchDevices");

      auto model = registry.RegisterService(std::string("vorn.io.api.core.") + version + ".DeviceModels");
      Add<v1::ListClusterDeviceModelRequest, v1::ListDeviceModelResponse>(model, "ListClusterDeviceModels");
      Add<v1::ListDeviceModelRequest, v1::ListDeviceModelResponse>(model, "ListDeviceModels");
      Add<v1::GetDeviceModelRequest, v1::DeviceModel>(model, "GetDeviceModel");
      Add<v1::CreateDeviceModelRequest, v1::DeviceModel>(model, "CreateDeviceModel");
      Add<v1::UpdateDeviceModelRequest, v1::DeviceModel>(model, "UpdateDeviceModel");
      Add<v1::DeleteDeviceModelRequest, Empty>(model, "DeleteDeviceModel");
      Add<common::BatchResourceRequest, common::BatchResourceResponse>(model, "BatchDeleteDeviceModels");
    }

    auto img1 = registry.RegisterService("vorn.io.api.core.v1beta1.Image");
    Add<v1::DetectCorvaleRequest, reg::DetectCorvaleResponse>(img1, "DetectCorvale");
    Add<v1::ListRegistriesRequest, reg::ListRegistriesResponse>(img1, "ListRegistries");
    Add<v1::ListProjectsRequest, reg::ListProjectsResponse>(img1, "ListProjects");
    Add<v1::ListRepositoriesRequest, reg::ListRepositoriesResponse>(img1, "ListRepositories");

    auto img2 = registry.RegisterService("vorn.io.api.core.v1beta2.Image");
    Add<v2img::DetectCorvaleRequest, reg::DetectCorvaleResponse>(img2, "DetectCorvale");
    Add<v2img::ListRegistriesRequest, reg::ListRegistriesResponse>(img2, "ListRegistries");
    Add<v2img::ListProjectsRequest, reg::ListProjectsResponse>(img2, "ListProjects");
    Add<v2img::ListRepositoriesRequest, reg::ListRepositoriesResponse>(img2, "ListRepositories");
    Add<v2img::ListArtifactsRequest, reg::ListArtifactsResponse>(img2, "ListArtifacts");
  }

  int calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // The last call; its request stays owned by this object.
  const Call& last() const {
    std::lock_guard lock(mu_);
    return last_;
  }

 private:
  template <class Req, class Resp>
  void Add(ServiceBuilder& service, const char* method) {
    service.Handle(method, [this](CallContext& ctx, const Req& request, Resp&) { return Record(ctx, request); });
  }

  absl::Status Record(CallContext& ctx, const Message& request) {
    std::lock_guard lock(mu_);
    ++calls_;
    last_.full_method = ctx.full_method;
    last_.request.reset(request.New());
    last_.request->CopyFrom(request);
    last_.metadata = ctx.metadata;
    const auto* name = request.GetDescriptor()->FindFieldByName("name");
    if (name != nullptr && name->type() == google::protobuf::FieldDescriptor::TYPE_STRING && !name->is_repeated()) {
      const std::string value = request.GetReflection()->GetString(request, name);
      if (value == "missing") return absl::NotFoundError("edgeunit missing not found");
      if (value == "forbidden") return absl::PermissionDeniedError("cannot to access the c1 cluster in 3 workspace");
    }
    return absl::OkStatus();
  }

  mutable std::mutex mu_;
  int calls_ = 0;
  Call last_;
};

struct Case {
  std::string name;
  std::string method;
  std::string target;
  std::string body;
  int status;
  // On 200: the request the service got; otherwise the answer's body.
  std::string want;
  std::string rpc = "";  // the method reached, when it matters; on an error, the service answered it
};

class EdgeRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pipeline_ = std::make_shared<grpcserver::CallPipeline>(
        grpcserver::PipelineOptions{
            .enable_audit = false, .audit_sink = nullptr, .validator = {}, .authorizer = nullptr});
    services_.Register(pipeline_->Registry());
    ASSERT_THAT(pipeline_->Registry().Errors(), ::testing::IsEmpty());
    if (ServeAtOnce()) pipeline_->StartServing();
    mux_ = std::make_unique<mux::ServeMux>(std::make_shared<PipelineUpstream>(pipeline_));
    for (const std::string& name : EdgeServices()) {
      const auto* service = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(name);
      ASSERT_NE(service, nullptr) << name;
      ASSERT_TRUE(mux_->RegisterService(*service).ok()) << name;
    }
  }

  RecordingWriter Do(const std::string& method, const std::string& target, const std::string& body = "",
                     std::vector<utils::httpserver::Header> headers = {}) {
    auto req = MakeRequest(method, target, body, std::move(headers));
    mux::RouteMatch match;
    const mux::MatchOutcome outcome = mux_->Match(req.method, req.path, &match);
    RecordingWriter w;
    mux_->Serve(req, w, outcome, match, domainobj::keys::CallMetadata{});
    return w;
  }

  // A request the gateway refuses never reaches the service.
  void Run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const int before = services_.calls();
      RecordingWriter w = Do(c.method, c.target, c.body);
      EXPECT_EQ(w.Status(), c.status) << w.body();
      if (c.status == 200) {
        ASSERT_EQ(services_.calls(), before + 1);
        EXPECT_EQ(services_.last().request->ShortDebugString(), c.want);
        if (!c.rpc.empty()) EXPECT_EQ(services_.last().full_method, c.rpc);
      } else {
        EXPECT_EQ(w.body(), c.want);
        EXPECT_EQ(w.GetHeader("Content-Type"), "application/json");
        if (c.rpc.empty()) {
          EXPECT_EQ(services_.calls(), before);
        } else {  // the service's own answer
          ASSERT_EQ(services_.calls(), before + 1);
          EXPECT_EQ(services_.last().full_method, c.rpc);
        }
      }
    }
  }

  virtual bool ServeAtOnce() const { return true; }

  FakeEdgeServices services_;
  std::shared_ptr<grpcserver::CallPipeline> pipeline_;
  std::unique_ptr<mux::ServeMux> mux_;
};

// The routes are in place before the server serves.
class EdgeRoutesBeforeServingTest : public EdgeRoutesTest {
 protected:
  bool ServeAtOnce() const override { return false; }
};

// Every route with values in its variables reaches its own method with the
// values bound, so no route shadows another.
TEST_F(EdgeRoutesTest, EveryRouteReachesItsMethodWithItsPathValues) {
  const auto& routes = mux_->router().Routes();
  ASSERT_FALSE(routes.empty());
  for (const mux::Route& route : routes) {
    SCOPED_TRACE(route.http_method + " " + route.path.text);
    std::string path;
    for (size_t i = 0; i < route.path.segments.size(); ++i) {
      path += "/";
      const auto& seg = route.path.segments[i];
      if (seg.kind == mux::TemplateSegment::Kind::kLiteral) {
        path += seg.literal;
        continue;
      }
      for (const mux::PathParam& p : route.params) {
        if (p.begin == i) path += p.name == "workspaceId" ? "7" : "v-" + p.name;
      }
    }
    const int before = services_.calls();
    RecordingWriter w = Do(route.http_method, path, route.body == mux::BodyKind::kWhole ? "{}" : "");
    const bool unimplemented = route.full_method == "/vorn.io.api.core.v1beta1.Image/ListArtifacts" ||
                               route.full_method == "/vorn.io.api.core.v1beta2.EdgeUnits/GetAddons";
    if (unimplemented) {
      EXPECT_EQ(w.Status(), 501) << w.body();
      EXPECT_EQ(w.body(), "{\"code\":12,\"message\":\"method " + route.method->name() +
                              " not implemented\",\"details\":[]}");
      EXPECT_EQ(services_.calls(), before);
      continue;
    }
    ASSERT_EQ(w.Status(), 200) << w.body();
    ASSERT_EQ(services_.calls(), before + 1);
    const auto& call = services_.last();
    EXPECT_EQ(call.full_method, route.full_method);
    const Message& request = *call.request;
    for (const mux::PathParam& p : route.params) {
      ASSERT_EQ(p.fields.size(), 1u);
      if (p.name == "workspaceId") {
        EXPECT_EQ(request.GetReflection()->GetInt32(request, p.fields[0]), 7);
      } else {
        EXPECT_EQ(request.GetReflection()->GetString(request, p.fields[0]), "v-" + p.name);
      }
    }
  }
}

// Which bindings read the query string; each skips the fields its path sets.
TEST(EdgeRouteTable, QueryIsReadWhereThePathLeavesFieldsOver) {
  const std::set<std::string> v1beta1 = {
      "EdgeUnits_ListEdgeUnit_0",        "Devices_ListClusterDevices_0",
      "Devices_ListDevices_0",           "Devices_GetDevice_0",
      "Devices_DeleteDevice_0",          "DeviceModels_ListClusterDeviceModels_0",
      "DeviceModels_ListDeviceModels_0", "DeviceModels_GetDeviceModel_0",
      "DeviceModels_DeleteDeviceModel_0", "Image_ListRegistries_0",
      "Image_ListProjects_0",            "Image_ListRepositories_0",
      "Image_ListArtifacts_0",
  };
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
  std::set<std::string> got1, got2;
  for (const std::string& name : EdgeServices()) {
    const auto* service = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(name);
    ASSERT_NE(service, nullptr) << name;
    auto routes = mux::RoutesOfService(*service);
    ASSERT_TRUE(routes.ok()) << routes.status();
    for (const mux::Route& r : *routes) {
      if (!r.reads_query) continue;
      (service->file()->package() == "vorn.io.api.core.v1beta1" ? got1 : got2)
          .insert(service->name() + "_" + r.method->name() + "_" + std::to_string(r.binding));
      std::vector<std::vector<std::string>> want;
      for (const auto& v : r.path.variables) want.push_back({v.name});
      EXPECT_EQ(r.query_filter, want) << r.path.text;
      EXPECT_EQ(r.body, mux::BodyKind::kNone) << r.path.text;
    }
  }
  EXPECT_EQ(got1, v1beta1);
  EXPECT_EQ(got2, v1beta2);
}

constexpr char kV1[] = "/apis/core.vorn.io/v1beta1";
constexpr char kV2[] = "/apis/core.vorn.io/v1beta2";

TEST_F(EdgeRoutesTest, V1beta1RequestsAreBuiltFromPathQueryAndBody) {
  const std::string b = kV1;
  const std::vector<Case> cases = {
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
  Run(cases);
}

TEST_F(EdgeRoutesTest, V1beta2WorkspaceTwinsReachTheSameMethod) {
  const std::string b = kV2;
  const std::string w = b + "/workspaces";
  const std::vector<Case> cases = {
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
  Run(cases);
}

TEST_F(EdgeRoutesTest, MalformedBodiesAnswer400WithTheDecodersText) {
  struct BodyCase {
    std::string target;
    std::string body;
    std::string message;
  };
  const std::vector<BodyCase> cases = {
      {std::string(kV1) + "/edgeunits", R"({"metadata":{"name":"e1"})",
       "unexpected end of JSON input at offset 25"},
      // The body is read before the path sets workspaceId.
      {std::string(kV2) + "/workspaces/1/clusters/c1/namespaces/ns1/devices", R"({"workspaceId":"x"})",
       R"(field \"workspaceId\": invalid value for int32: \"x\" at offset 18)"},
      {std::string(kV2) + "/clusters/c1/namespaces/ns1/devicemodels", "[1]", "cannot read array as object at offset 0"},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.target + " " + c.body);
    const int before = services_.calls();
    RecordingWriter w = Do("POST", c.target, c.body);
    EXPECT_EQ(w.Status(), 400) << w.body();
    EXPECT_EQ(w.body(), R"({"code":3,"message":")" + c.message + R"(","details":[]})");
    EXPECT_EQ(services_.calls(), before);
  }
}

TEST_F(EdgeRoutesTest, AnswersAndCallMetadata) {
  RecordingWriter deleted = Do("DELETE", std::string(kV2) + "/workspaces/3/edgeunits/e1", "",
                               {{"Authorization", "Bearer t1"}, {"Grpc-Metadata-Trace-Id", "abc"}});
  EXPECT_EQ(deleted.Status(), 200);
  EXPECT_EQ(deleted.GetHeader("Content-Type"), "application/json");
  EXPECT_EQ(deleted.body(), "{}");
  const auto& md = services_.last().metadata;
  EXPECT_THAT(md.Values("authorization"), ::testing::ElementsAre("Bearer t1"));
  EXPECT_THAT(md.Values("trace-id"), ::testing::ElementsAre("abc"));

  RecordingWriter batch = Do("DELETE", std::string(kV1) + "/clusters/c1/namespaces/devices", R"({"dataList":[]})");
  EXPECT_EQ(batch.Status(), 200);
  EXPECT_EQ(batch.body(), R"({"successNum":0,"failNum":0,"taskResults":[]})");
}

TEST_F(EdgeRoutesBeforeServingTest, CallsAnswer503UntilTheServerServes) {
  const std::string target = std::string(kV2) + "/workspaces/3/edgeunits/e1";
  RecordingWriter early = Do("GET", target);
  EXPECT_EQ(early.Status(), 503);
  EXPECT_EQ(early.body(),
            R"({"code":14,"message":"connection error: desc = \"transport: Error while dialing: connection refused\"","details":[]})");
  EXPECT_EQ(services_.calls(), 0);

  pipeline_->StartServing();
  RecordingWriter later = Do("GET", target);
  EXPECT_EQ(later.Status(), 200) << later.body();
  EXPECT_EQ(services_.calls(), 1);
}

}  // namespace
}  // namespace vorn::portune::grpcgateway
