// The shipped CustomResourceDefinition manifests agree with the kinds the
// programs read and write: names, scope and status as the client types give
// them, and schemas a Kubernetes API server would keep every written field by.
#include "sandbox/crds/register.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sandbox/kube/api_server.h"
#include "staging/src/vorn.io/api/crds/batch/v1alpha1/types.h"
#include "staging/src/vorn.io/api/crds/core/v1alpha1/types.h"
#include "staging/src/vorn.io/api/crds/core/v1beta1/types.h"

namespace vorn::sandbox::crds {
namespace {

using kubeclient::Json;

// Where `value` has a key, an item or a null that `schema` would not keep
// (a structural schema prunes undeclared keys and non-nullable nulls), or a
// schema node without a type: its path, else empty.
std::string NotKept(const Json& value, const Json& schema, const std::string& path) {
  // Comes before any look at the value, so an untyped schema node is reported even where the value
  // is null.
  if (!schema.contains("type")) return path + ": schema without a type";
  if (value.is_null()) return schema.value("nullable", false) ? "" : path + ": null but not nullable";
  const std::string type = schema["type"];
  if (type == "object") {
    if (!value.is_object()) return path + ": not an object";
    // The root path is empty, so this matches top-level metadata alone; a nested ".spec.metadata"
    // is still checked key by key.
    if (path == ".metadata") return "";  // the server's own
    for (const auto& [key, v] : value.items()) {
      // A declared property wins over additionalProperties. For {"a": "b"} with no property "a",
      // the value "b" is checked against additionalProperties, and if that is absent too the
      // result is ".a: not declared".
      const Json* sub = nullptr;
      if (schema.contains("properties") && schema["properties"].contains(key)) sub = &schema["properties"][key];
      if (!sub && schema.contains("additionalProperties")) sub = &schema["additionalProperties"];
      if (!sub) return path + "." + key + ": not declared";
      if (auto bad = NotKept(v, *sub, path + "." + key); !bad.empty()) return bad;
    }
    return "";
  }
  if (type == "array") {
    if (!value.is_array()) return path + ": not an array";
    for (const Json& item : value) {
      // All items share one schema, and the path gets "[]" without an index, so a message names
      // the list but not the position.
      if (auto bad = NotKept(item, schema["items"], path + "[]"); !bad.empty()) return bad;
    }
    return "";
  }
  if (type == "string") return value.is_string() ? "" : path + ": not a string";
  if (type == "integer") return value.is_number_integer() ? "" : path + ": not an integer";
  if (type == "boolean") return value.is_boolean() ? "" : path + ": not a boolean";
  // A schema type without a branch above, such as "number", counts as a failure, so a manifest
  // that starts to use one needs a branch here.
  return path + ": type " + type;
}

// Gives each test a fresh server loaded from the default manifest folder. Loaded fetches what the
// manifests declared, and ExpectKept compares that with the client type's own constants and JSON.
class ManifestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = kube::ApiServer::Start({});
    ASSERT_TRUE(s.ok()) << s.status();
    server_ = std::move(*s);
    // A fatal failure in SetUp keeps the test body from running, so tests can rely on server_
    // being loaded.
    ASSERT_TRUE(LoadProductResources(*server_).ok());
  }

  template <class T>
  kube::ResourceType Loaded() {
    // The lookup key comes from the client type, so a manifest with another group, version or
    // plural shows up as a missing type.
    const auto& info = kubeclient::ResourceTraits<T>::kInfo;
    auto t = server_->Management().Find(info.group, info.version, info.resource);
    EXPECT_TRUE(t.has_value()) << info.resource << " " << info.version;
    // After a miss the empty type lets the caller go on, and its comparisons then fail as well.
    return t.value_or(kube::ResourceType{});
  }

  // The type's JSON form of `object` is kept whole by its schema.
  template <class T>
  void ExpectKept(const T& object) {
    const auto& info = kubeclient::ResourceTraits<T>::kInfo;
    // Names the kind and version in each failure below, since one test calls this helper for many
    // types.
    SCOPED_TRACE(std::string(info.kind) + " " + std::string(info.version));
    const kube::ResourceType t = Loaded<T>();
    EXPECT_EQ(t.kind, info.kind);
    EXPECT_EQ(t.list_kind, info.list_kind);
    EXPECT_EQ(t.singular, info.singular);
    EXPECT_EQ(t.namespaced, info.namespaced);
    EXPECT_EQ(t.has_status, info.has_status);
    EXPECT_FALSE(t.short_names.empty());
    // Returns from this helper only; the test goes on to its next kind. NotKept needs a schema
    // object to walk.
    ASSERT_TRUE(t.schema.is_object());
    Json json = object;
    // With these two keys set, the schema must declare apiVersion and kind too, or NotKept reports
    // them.
    json["apiVersion"] = std::string(info.group) + "/" + std::string(info.version);
    json["kind"] = std::string(info.kind);
    EXPECT_EQ(NotKept(json, t.schema, ""), "");
  }

  std::unique_ptr<kube::ApiServer> server_;
};

// Runs each kind first with default values and then with its parts filled in. The two passes find
// different gaps: the first shows nulls that the schema does not allow, the second shows nested
// keys that it does not declare.
TEST_F(ManifestsTest, EveryKindIsDeclaredAsTheProgramsUseItAndKeepsWhatTheyWrite) {
  namespace beta = api::crds::core::v1beta1;
  namespace alpha = api::crds::core::v1alpha1;
  namespace batch = api::crds::batch::v1alpha1;
  // Empty values: every "always" key and the nulls of absent options.
  ExpectKept(beta::EdgeUnit{});
  ExpectKept(alpha::EdgeUnit{});
  ExpectKept(alpha::EdgeUnitResourcePolicy{});
  ExpectKept(batch::BatchEdgeNode{});
  ExpectKept(batch::SingleJoinConfig{});

  // Every optional part present.
  beta::EdgeUnit unit;
  // Filled by position, so the values follow the order in which the type declares its fields.
  unit.spec.customize_repository = beta::CustomizeRepository{"h", "r", "u", "p", "k"};
  unit.spec.description = "d";
  unit.spec.cloud_core_protocol.protocol_types = std::vector<beta::CloudcoreProtocolType>{"websocket", "quic"};
  unit.spec.cloud_core_protocol.websocket_port = 1;
  unit.spec.cloud_core_protocol.quic_port = 2;
  unit.spec.cloud_core_protocol.http_server_port = 3;
  unit.spec.cloud_core_protocol.cloud_stream_port = 4;
  unit.spec.cloud_core_protocol.tunnel_port = 5;
  unit.spec.kubeedge_mqtt_enable = false;
  unit.spec.resource_policy_ref = beta::ResourcePolicyRef{"p", "core.vorn.io/v1alpha1"};
  unit.status.phase = "Running";
  unit.status.conditions.push_back(beta::EdgeUnitCondition{.status = "True", .reason = "r", .message = "m"});
  unit.status.total_nodes = unit.status.available_nodes = unit.status.total_deployments = 1;
  unit.status.available_deployments = unit.status.total_pods = unit.status.available_pods = 1;
  // The key is data and not a field name, so NotKept accepts it only if the schema has
  // additionalProperties there or declares "edgemesh" itself.
  unit.status.addons["edgemesh"] = beta::EdgeUnitAddonInfo{true, "1.0.0"};
  ExpectKept(unit);

  alpha::EdgeUnit old;
  old.spec.image = alpha::EdgeUnitImage{"r", "u", "p"};
  old.spec.description = "d";
  old.spec.cloud_core_protocol.websocket_port = 1;
  old.spec.kubeedge_mqtt_enable = true;
  ExpectKept(old);

  batch::BatchEdgeNode nodes;
  // Positional as well: a field added in the middle of the spec shifts the values after it. The
  // single config below takes the same list without "edge".
  nodes.spec = {"d", {{"a", "b"}}, "edge", "repo", "unix:///s", "systemd", "websocket", "10.0.0.1"};
  ExpectKept(nodes);
  batch::SingleJoinConfig single;
  single.spec = {"d", {{"a", "b"}}, "repo", "unix:///s", "cgroupfs", "quic", "10.0.0.1"};
  ExpectKept(single);
}

// The comparison covers order as well as content. Each column becomes its name, a space and its
// path, and a missing key leaves that half empty, so it can't match.
TEST_F(ManifestsTest, AnEdgeUnitPrintsItsPhaseClusterVersionAndAge) {
  for (const kube::ResourceType& t : {Loaded<api::crds::core::v1beta1::EdgeUnit>(),
                                      Loaded<api::crds::core::v1alpha1::EdgeUnit>()}) {
    std::vector<std::string> columns;
    for (const Json& c : t.printer_columns) columns.push_back(c.value("name", "") + " " + c.value("jsonPath", ""));
    EXPECT_EQ(columns, (std::vector<std::string>{"Phase .status.phase", "Cluster .spec.clusterRef",
                                                 "Version .spec.kubeedgeVersion", "Age .metadata.creationTimestamp"}))
        << t.version;
  }
}

// Uses its own server because the fixture would already have loaded the real manifests. The path
// does not exist, so this takes the unreadable-folder branch and not the one for an empty folder.
TEST(LoadProductResourcesTest, AFolderWithoutManifestsIsAnError) {
  auto server = kube::ApiServer::Start({});
  ASSERT_TRUE(server.ok());
  EXPECT_FALSE(LoadProductResources(**server, "/nonexistent-manifests").ok());
}

}  // namespace
}  // namespace vorn::sandbox::crds
