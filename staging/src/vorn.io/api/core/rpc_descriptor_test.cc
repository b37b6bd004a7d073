// The edge API's services as their clients see them: names, method order,
// message types and REST bindings of both versions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/v1beta1/rpc.pb.h"
#include "core/v1beta2/rpc.pb.h"
#include "google/api/annotations.pb.h"
#include "google/protobuf/descriptor.h"

namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::FileDescriptor;

// "@" stands for the version's own message package of the service;
// devices and device models take the v1beta1 messages in both versions.
struct Rpc {
  // Simple service name as declared in the proto file. It is joined with the package for lookups
  // by name, and Resolve uses it to pick the prefix that replaces "@".
  std::string service;
  std::string method;
  // Either "@Name", which Resolve completes for each version, or a full type name without a
  // leading dot, the form full_name() returns.
  std::string request;
  std::string response;
  // Lower case, spelled as VerbAndPath returns it, since the two are compared as plain strings.
  std::string verb;
  std::string rest;  // the route after ".../v1beta1" or ".../v1beta2"
  // True when the rule must carry body "*", false when its body must be empty. The batch deletes
  // are DELETE routes that do carry a body.
  bool body;
};

// Rows stand in the declaration order of services and methods, because the order test walks them
// with one running index. A new method needs its row at the same place as in the proto files and a
// higher count in that test's service list.
const std::vector<Rpc>& Rpcs() {
  static const std::string dev = "vorn.io.api.core.v1beta1.";
  static const std::string batch = "vorn.io.api.common.v1alpha1.";
  // Serves as a response for calls that return nothing and once as a request, for
  // ListEdgeUnitResourcePolicies.
  static const std::string empty = "google.protobuf.Empty";
  static const std::string reg = "quarn.io.api.corvale.v1alpha1.";
  // Function-local statics are initialised in the order written, so the prefixes above must stay
  // ahead of this table, which concatenates them into its rows.
  static const std::vector<Rpc> rpcs = {
      {"EdgeUnits", "CreateEdgeUnit", "@EdgeUnitCreateRequest", "@EdgeUnit", "post", "/edgeunits", true},
      {"EdgeUnits", "GetEdgeUnit", "@EdgeUnitNameRequest", "@EdgeUnit", "get", "/edgeunits/{name}", false},
      {"EdgeUnits", "ListEdgeUnit", "@EdgeUnitListRequest", "@EdgeUnitListResponse", "get", "/edgeunits", false},
      {"EdgeUnits", "UpdateEdgeUnit", "@EdgeUnitUpdateRequest", "@EdgeUnit", "put", "/edgeunits/{name}", true},
      {"EdgeUnits", "DeleteEdgeUnit", "@EdgeUnitNameRequest", empty, "delete", "/edgeunits/{name}", false},
      {"EdgeUnits", "GetAddons", "@GetAddonsRequest", "@GetAddonsResponse", "get", "/edgeunits/{name}/addons", false},
      {"EdgeUnits", "GetComponentsRepository", "@EdgeUnitNameRequest", "@EdgeUnitComponentsRepositoryResponse", "get",
       "/edgeunits/{name}/components-repository", false},
      {"EdgeUnits", "ListCloudCoreHostIPs", "@CloudCoreHostIPsListRequest", "@CloudCoreHostIPsListResponse", "get",
       "/edgeunits/{name}/cloudcorehostips", false},
      {"EdgeUnits", "ListEdgeUnitResourcePolicies", empty, "@ResourcePolicyListResponse", "get",
       "/edgeunit-resource-policies", false},

      {"Devices", "ListClusterDevices", dev + "ListClusterDeviceRequest", dev + "ListDeviceResponse", "get",
       "/clusters/{cluster}/namespaces/devices", false},
      {"Devices", "ListDevices", dev + "ListDeviceRequest", dev + "ListDeviceResponse", "get",
       "/clusters/{cluster}/namespaces/{namespace}/devices", false},
      {"Devices", "GetDevice", dev + "GetDeviceRequest", dev + "Device", "get",
       "/clusters/{cluster}/namespaces/{namespace}/devices/{name}", false},
      {"Devices", "CreateDevice", dev + "CreateDeviceRequest", dev + "Device", "post",
       "/clusters/{cluster}/namespaces/{namespace}/devices", true},
      {"Devices", "UpdateDevice", dev + "UpdateDeviceRequest", dev + "Device", "put",
       "/clusters/{cluster}/namespaces/{namespace}/devices/{name}", true},
      {"Devices", "DeleteDevice", dev + "DeleteDeviceRequest", empty, "delete",
       "/clusters/{cluster}/namespaces/{namespace}/devices/{name}", false},
      {"Devices", "BindNode", dev + "BindNodeRequest", empty, "patch",
       "/clusters/{cluster}/namespaces/{namespace}/devices/{name}/bind-node", true},
      {"Devices", "BatchDeleteDevices", batch + "BatchResourceRequest", batch + "BatchResourceResponse", "delete",
       "/clusters/{cluster}/namespaces/devices", true},
      {"Devices", "PatchDevices", dev + "PatchDevicesRequest", empty, "patch",
       "/clusters/{cluster}/namespaces/{namespace}/devices/{name}", true},

      {"DeviceModels", "ListClusterDeviceModels", dev + "ListClusterDeviceModelRequest",
       dev + "ListDeviceModelResponse", "get", "/clusters/{cluster}/namespaces/devicemodels", false},
      {"DeviceModels", "ListDeviceModels", dev + "ListDeviceModelRequest", dev + "ListDeviceModelResponse", "get",
       "/clusters/{cluster}/namespaces/{namespace}/devicemodels", false},
      {"DeviceModels", "GetDeviceModel", dev + "GetDeviceModelRequest", dev + "DeviceModel", "get",
       "/clusters/{cluster}/namespaces/{namespace}/devicemodels/{name}", false},
      {"DeviceModels", "CreateDeviceModel", dev + "CreateDeviceModelRequest", dev + "DeviceModel", "post",
       "/clusters/{cluster}/namespaces/{namespace}/devicemodels", true},
      {"DeviceModels", "UpdateDeviceModel", dev + "UpdateDeviceModelRequest", dev + "DeviceModel", "put",
       "/clusters/{cluster}/namespaces/{namespace}/devicemodels/{name}", true},
      {"DeviceModels", "DeleteDeviceModel", dev + "DeleteDeviceModelRequest", empty, "delete",
       "/clusters/{cluster}/namespaces/{namespace}/devicemodels/{name}", false},
      {"DeviceModels", "BatchDeleteDeviceModels", batch + "BatchResourceRequest", batch + "BatchResourceResponse",
       "delete", "/clusters/{cluster}/namespaces/devicemodels", true},

      {"Image", "DetectCorvale", "@DetectCorvaleRequest", reg + "DetectCorvaleResponse", "get", "/registries/corvale",
       false},
      {"Image", "ListRegistries", "@ListRegistriesRequest", reg + "ListRegistriesResponse", "get", "/registries",
       false},
      {"Image", "ListProjects", "@ListProjectsRequest", reg + "ListProjectsResponse", "get",
       "/registries/{registry}/projects", false},
      {"Image", "ListRepositories", "@ListRepositoriesRequest", reg + "ListRepositoriesResponse", "get",
       "/registries/{registry}/repositories", false},
      {"Image", "ListArtifacts", "@ListArtifactsRequest", reg + "ListArtifactsResponse", "get",
       "/registries/{registry}/repositories/{repository}/artifacts", false},
  };
  return rpcs;
}

// What differs between the two API versions. Both tests run the same Rpcs() table against each
// entry.
struct Version {
  // Also the last segment of the plain route prefix, and the value the HTTP test compares to
  // decide whether workspace routes are expected.
  std::string name;  // "v1beta1"
  std::string file;
  std::string package;
  std::string edgeunit_messages;  // replaces "@" for EdgeUnits
  std::string image_messages;     // replaces "@" for Image
  // In the order of the import statements, since the lists are compared element by element.
  std::vector<std::string> imports;
};

// In v1beta1 both message prefixes are the file's own package; in v1beta2 edge unit and image
// messages sit in subpackages of their own. The import order differs too: the batch resource file
// comes before the image file in v1beta1 and after it in v1beta2.
const std::vector<Version>& Versions() {
  static const std::vector<Version> versions = {
      {"v1beta1",
       "core/v1beta1/rpc.proto",
       "vorn.io.api.core.v1beta1",
       "vorn.io.api.core.v1beta1.",
       "vorn.io.api.core.v1beta1.",
       {"google/api/annotations.proto", "google/protobuf/empty.proto", "core/v1beta1/edgeunit.proto",
        "core/v1beta1/device.proto", "core/v1beta1/devicemodel.proto", "common/v1alpha1/batchresource.proto",
        "core/v1beta1/image.proto", "quarn.io/api/corvale/v1alpha1/image.proto", "vorn.io/api/validate/access.proto"}},
      {"v1beta2",
       "core/v1beta2/rpc.proto",
       "vorn.io.api.core.v1beta2",
       "vorn.io.api.core.v1beta2.edgeunit.",
       "vorn.io.api.core.v1beta2.image.",
       {"google/api/annotations.proto", "google/protobuf/empty.proto", "core/v1beta2/edgeunit/edgeunit.proto",
        "core/v1beta1/device.proto", "core/v1beta1/devicemodel.proto", "core/v1beta2/image/image.proto",
        "common/v1alpha1/batchresource.proto", "quarn.io/api/corvale/v1alpha1/image.proto",
        "vorn.io/api/validate/access.proto"}},
  };
  return versions;
}

// Turns a table entry into the full type name expected in one version. "@EdgeUnit" in an EdgeUnits
// row becomes "vorn.io.api.core.v1beta1.EdgeUnit" or "vorn.io.api.core.v1beta2.edgeunit.EdgeUnit",
// while "google.protobuf.Empty" comes back unchanged.
std::string Resolve(const std::string& type, const Rpc& rpc, const Version& v) {
  if (type.empty() || type[0] != '@') return type;
  // Services other than Image fall to the edge unit prefix, so a new service with "@" types of its
  // own needs another case here.
  return (rpc.service == "Image" ? v.image_messages : v.edgeunit_messages) + type.substr(1);
}

// The verb and path of a rule, as the rule writes them.
std::pair<std::string, std::string> VerbAndPath(const google::api::HttpRule& rule) {
  // The pattern is a oneof, so a rule holds one verb at most and the case tells which accessor has
  // the path.
  switch (rule.pattern_case()) {
    case google::api::HttpRule::kGet: return {"get", rule.get()};
    case google::api::HttpRule::kPut: return {"put", rule.put()};
    case google::api::HttpRule::kPost: return {"post", rule.post()};
    // The accessor ends in an underscore because delete is a C++ keyword.
    case google::api::HttpRule::kDelete: return {"delete", rule.delete_()};
    case google::api::HttpRule::kPatch: return {"patch", rule.patch()};
    // Reached for a custom verb or a rule with no pattern. The empty pair equals no row of the
    // table, so the comparison in the test fails.
    default: return {"", ""};
  }
}

// Walks the descriptors by index rather than by name, so that a moved, added or removed method
// shows up as a mismatch.
TEST(EdgeApiServices, ServicesAndMethodsInDeclarationOrder) {
  for (const Version& v : Versions()) {
    SCOPED_TRACE(v.name);
    // The generated pool knows files by the path given to protoc and answers null for one that is
    // not linked into the test.
    const FileDescriptor* file = DescriptorPool::generated_pool()->FindFileByName(v.file);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->package(), v.package);
    EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO3);
    // The service file declares no types of its own; requests and responses come from its imports.
    EXPECT_EQ(file->message_type_count(), 0);
    EXPECT_EQ(file->enum_type_count(), 0);
    EXPECT_EQ(file->extension_count(), 0);
    std::vector<std::string> imports;
    for (int i = 0; i < file->dependency_count(); ++i) imports.push_back(file->dependency(i)->name());
    EXPECT_EQ(imports, v.imports);

    // Fatal on a mismatch, because the loop below indexes the four-entry list with the service
    // number.
    ASSERT_EQ(file->service_count(), 4);
    // The counts add up to 30, the number of rows in Rpcs().
    const std::vector<std::pair<std::string, int>> services = {
        {"EdgeUnits", 9}, {"Devices", 9}, {"DeviceModels", 7}, {"Image", 5}};
    // Runs on across services: Devices start at row 9, DeviceModels at 18 and Image at 25.
    size_t row = 0;
    for (int s = 0; s < file->service_count(); ++s) {
      const auto* service = file->service(s);
      EXPECT_EQ(service->name(), services[s].first);
      EXPECT_EQ(service->full_name(), v.package + "." + services[s].first);
      // A size of zero means that no option is set on the service, not even an unknown one.
      EXPECT_EQ(service->options().ByteSizeLong(), 0u);
      // Fatal, because a different count would pair the remaining methods with rows of another
      // service and could run past the end of the table.
      ASSERT_EQ(service->method_count(), services[s].second);
      for (int m = 0; m < service->method_count(); ++m, ++row) {
        const auto* method = service->method(m);
        const Rpc& want = Rpcs()[row];
        SCOPED_TRACE(want.method);
        EXPECT_EQ(service->name(), want.service);
        EXPECT_EQ(method->name(), want.method);
        EXPECT_EQ(method->input_type()->full_name(), Resolve(want.request, want, v));
        EXPECT_EQ(method->output_type()->full_name(), Resolve(want.response, want, v));
        EXPECT_FALSE(method->client_streaming() || method->server_streaming());
      }
    }
    // Catches a row appended to the table that no method was compared with.
    EXPECT_EQ(row, Rpcs().size());
  }
}

// v1beta1 has one rule per method; v1beta2 the workspace route as the rule
// and the plain route as its one additional binding, except the resource
// policies, which only have the plain route.
TEST(EdgeApiServices, HttpRulesOfBothVersions) {
  // Finds methods by full name, so the order of the rows does not matter here.
  for (const Version& v : Versions()) {
    SCOPED_TRACE(v.name);
    // For v1beta2 the prefixes are "/apis/core.vorn.io/v1beta2" and
    // "/apis/core.vorn.io/v1beta2/workspaces/{workspaceId}".
    const std::string plain = "/apis/core.vorn.io/" + v.name;
    const std::string workspace = plain + "/workspaces/{workspaceId}";
    for (const Rpc& want : Rpcs()) {
      SCOPED_TRACE(want.method);
      const auto* method =
          DescriptorPool::generated_pool()->FindMethodByName(v.package + "." + want.service + "." + want.method);
      ASSERT_NE(method, nullptr);
      // GetExtension returns a default, empty rule when the option is absent, so presence is
      // checked first.
      ASSERT_TRUE(method->options().HasExtension(google::api::http));
      const google::api::HttpRule& rule = method->options().GetExtension(google::api::http);
      // True when the method must answer on both the workspace and the plain route.
      const bool twins = v.name == "v1beta2" && want.method != "ListEdgeUnitResourcePolicies";
      // For GetEdgeUnit in v1beta2 this expects "get" with
      // ".../v1beta2/workspaces/{workspaceId}/edgeunits/{name}", and the additional binding has
      // the same path without the workspace part.
      EXPECT_EQ(VerbAndPath(rule), std::make_pair(want.verb, (twins ? workspace : plain) + want.rest));
      EXPECT_EQ(rule.body(), want.body ? "*" : "");
      EXPECT_EQ(rule.response_body(), "");
      if (!twins) {
        EXPECT_EQ(rule.additional_bindings_size(), 0);
        continue;
      }
      // Fatal, since the next line reads element 0.
      ASSERT_EQ(rule.additional_bindings_size(), 1);
      const google::api::HttpRule& extra = rule.additional_bindings(0);
      EXPECT_EQ(VerbAndPath(extra), std::make_pair(want.verb, plain + want.rest));
      EXPECT_EQ(extra.body(), rule.body());
      // Additional bindings may not be nested, so the second route must be a leaf.
      EXPECT_EQ(extra.additional_bindings_size(), 0);
    }
  }
}

}  // namespace
