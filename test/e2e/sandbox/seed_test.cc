// The committed seed data loads into both stand-ins, and the product reads
// its ConfigMaps.
#include <cstdlib>

#include <gtest/gtest.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <set>

#include "pkg/integration/dynamicproperties/dynamic_properties.h"
#include "pkg/kubeclient/machinery/json.h"
#include "pkg/portune/authorization/api_permission.h"
#include "pkg/utils/grpc/http2_transport.h"
#include "sandbox/kube/seed.h"
#include "sandbox/quarn/seed.h"
#include "absl/strings/match.h"
#include "ombrix.io/api/wssdk/v1alpha1/permission.h"
#include "quarn.io/api/v1alpha1/quarn_core.client.h"
#include "re2/re2.h"
#include "test/e2e/sandbox/rest_routes.h"
#include "test/e2e/sandbox/seed_table.h"

namespace vorn::e2e {
namespace {

std::string SeedDir() { return std::string(std::getenv("PORTUNE_SOURCE_DIR")) + "/sandbox/seed"; }

TEST(SandboxSeed, LoadsIntoTheStandIns) {
  auto kube = sandbox::kube::ApiServer::Start({});
  ASSERT_TRUE(kube.ok());
  ASSERT_TRUE(sandbox::kube::LoadSeedDirectory(**kube, SeedDir() + "/kube").ok());
  auto quarn = sandbox::quarn::Server::Start({.kube_url = (*kube)->URL()});
  ASSERT_TRUE(quarn.ok());
  auto st = sandbox::quarn::LoadSeed(**quarn, SeedDir() + "/quarn");
  ASSERT_TRUE(st.ok()) << st;
  // Every member cluster of the stand-in is served by the API server.
  for (const auto& c : (*quarn)->Clusters().List()) {
    EXPECT_NE((*kube)->FindCluster(c.metadata().name()), nullptr) << c.metadata().name();
  }
  EXPECT_TRUE((*quarn)->Canned().Get("Image/ListRegistries").has_value());

  auto& mgmt = (*kube)->Management();
  auto cm = mgmt.Get(*mgmt.Find("", "v1", "configmaps"), "vorn-system", "api-permission-config");
  ASSERT_EQ(cm.code, 200);
  auto table = portune::authorization::ParseWithYAML(cm.body["data"]["config.yaml"].get<std::string>());
  ASSERT_TRUE(table.ok()) << table.status();
  EXPECT_FALSE(table->items.empty());
  auto props = mgmt.Get(*mgmt.Find("", "v1", "configmaps"), "vorn-system", "dynamic-properties-config");
  ASSERT_EQ(props.code, 200);
  for (const char* key : {"vornPortuneProperties", "featureGates", "kubeedgeVersionMapper"}) {
    auto docs = sandbox::kube::YamlDocumentsToJson(props.body["data"][key].get<std::string>());
    ASSERT_TRUE(docs.ok()) << key;
  }

  // The system services find every value they answer.
  integration::dynamicproperties::Reader reader(
      [&](const std::string&, const std::string&) -> absl::StatusOr<std::shared_ptr<const kubeclient::ConfigMap>> {
        auto cm = std::make_shared<kubeclient::ConfigMap>();
        for (const auto& [k, v] : props.body["data"].items()) cm->data[k] = v.get<std::string>();
        return std::shared_ptr<const kubeclient::ConfigMap>(std::move(cm));
      },
      "vorn-system");
  auto portune = reader.GetVornPortuneProperties();
  ASSERT_TRUE(portune.ok()) << portune.status();
  EXPECT_FALSE(portune->kubeedge_versions.empty());
  EXPECT_FALSE(portune->offline_registry.empty());
  EXPECT_FALSE(portune->vornadm_download_url.empty());
  for (int32_t port : {portune->cloud_core_port_websocket, portune->cloud_core_port_quic,
                       portune->cloud_core_port_http_server, portune->cloud_core_port_cloud_stream,
                       portune->cloud_core_port_tunnel}) {
    EXPECT_GT(port, 0);
  }
  auto gates = reader.GetFeatureGates();
  ASSERT_TRUE(gates.ok()) << gates.status();
  EXPECT_FALSE(gates->empty());

  // The route the launcher shows the plain user being refused is listed.
  EXPECT_EQ(table->Match({"", "apis", "system.vorn.io", "v1alpha1", "kubeedge-versions"}, "GET"),
            "vorn.edgeunit.create");
}

// Both member clusters answer with their own objects only, and the journal
// keeps each call with the cluster it named.
TEST(SandboxSeed, EachMemberClusterAnswersWithItsOwnObjects) {
  auto kube = sandbox::kube::ApiServer::Start({});
  ASSERT_TRUE(kube.ok());
  ASSERT_TRUE(sandbox::kube::LoadSeedDirectory(**kube, SeedDir() + "/kube").ok());
  auto quarn = sandbox::quarn::Server::Start({.kube_url = (*kube)->URL()});
  ASSERT_TRUE(quarn.ok());
  ASSERT_TRUE(sandbox::quarn::LoadSeed(**quarn, SeedDir() + "/quarn").ok());
  auto core = ::quarn::io::api::v1alpha1::NewCoreClient(
      utils::grpc::NewHttp2Transport((*quarn)->Address()).value());
  namespace corepb = ::quarn::io::api::core::v1alpha1;

  const struct {
    std::string cluster, control_plane, config_map;
  } cases[] = {{"edge-1", "edge-1-control-plane", "res-apps/res-settings"},
               {"edge-2", "edge-2-control-plane", "res-apps/far-settings"}};
  std::map<std::string, std::set<std::string>> objects;  // cluster -> node and config map names
  for (const auto& c : cases) {
    utils::grpc::ClientCall nodes_ctx;
    nodes_ctx.AddMetadata("authorization", "Bearer " + c.cluster);
    corepb::ListNodesRequest nodes_req;
    nodes_req.set_cluster(c.cluster);
    nodes_req.set_page(-1);
    nodes_req.set_page_size(1000);
    corepb::ListNodesResponse nodes;
    ASSERT_TRUE(core->ListNodes(&nodes_ctx, nodes_req, &nodes).ok()) << c.cluster;
    std::set<std::string>& seen = objects[c.cluster];
    for (const auto& n : nodes.items()) seen.insert(n.metadata().name());
    EXPECT_TRUE(seen.contains(c.control_plane)) << c.cluster;

    utils::grpc::ClientCall cm_ctx;
    corepb::ListConfigMapsRequest cm_req;
    cm_req.set_cluster(c.cluster);
    cm_req.set_page(-1);
    cm_req.set_page_size(1000);
    corepb::ListConfigMapsResponse cms;
    ASSERT_TRUE(core->ListConfigMaps(&cm_ctx, cm_req, &cms).ok()) << c.cluster;
    for (const auto& m : cms.items()) seen.insert(m.metadata().namespace_() + "/" + m.metadata().name());
    EXPECT_TRUE(seen.contains(c.config_map)) << c.cluster;
  }
  for (const std::string& name : objects["edge-2"]) EXPECT_FALSE(objects["edge-1"].contains(name)) << name;
  std::vector<std::string> journaled;
  for (const auto& call : (*quarn)->Journal().CallsOf("Core/ListNodes")) {
    journaled.push_back(static_cast<const corepb::ListNodesRequest&>(*call.request).cluster() + " " +
                        call.Value("authorization").value_or(""));
  }
  EXPECT_EQ(journaled, (std::vector<std::string>{"edge-1 Bearer edge-1", "edge-2 Bearer edge-2"}));
}

// What a route is across versions: its method and template with the version,
// the workspace scope and the names of variables left out.
std::string TwinKey(const RestRoute& r) {
  std::string key = r.path;
  RE2::GlobalReplace(&key, R"(/v1(alpha|beta)[12]/)", "/V/");
  RE2::GlobalReplace(&key, R"(/workspaces/\{[^}]*\})", "");
  RE2::GlobalReplace(&key, R"(\{[^}]*\})", "{}");
  return r.method + " " + key;
}

// Nothing the REST API serves is accepted unchecked: every route of every
// served version is listed, a write never needs a mere "get", and the twins
// of a route in other versions need what it needs.
TEST(SandboxSeed, PermissionTableListsEveryRouteAsItsTwinsDo) {
  auto table = SeededPermissionTable();
  ASSERT_TRUE(table.ok()) << table.status();
  auto routes = GatewayRoutes();
  ASSERT_TRUE(routes.ok()) << routes.status();
  std::map<std::string, std::pair<std::string, std::string>> twins;  // key -> (permission, path)
  for (const RestRoute& r : *routes) {
    auto permission = table->Match(PathSegments(r.sample), r.method);
    if (!permission) {
      ADD_FAILURE() << "unlisted: " << r.method << " " << r.path;
      continue;
    }
    if (r.method != "GET") {
      EXPECT_FALSE(absl::EndsWith(*permission, ".get")) << r.method << " " << r.path;
    }
    auto [it, fresh] = twins.emplace(TwinKey(r), std::make_pair(*permission, r.path));
    EXPECT_EQ(it->second.first, *permission) << r.method << " " << r.path << " and its twin " << it->second.second;
  }
  // The twins of the v1beta1 edge-unit writes, which the seed once left open.
  for (const char* method : {"PUT", "DELETE"}) {
    EXPECT_EQ(table->Match(PathSegments("/apis/core.vorn.io/v1beta2/workspaces/1/edgeunits/u"), method),
              table->Match(PathSegments("/apis/core.vorn.io/v1beta1/edgeunits/u"), method));
  }
}

// The editor roles grant what every route of the permission table asks for,
// the viewer role no write, each role as the workspace SDK matches it.
TEST(SandboxSeed, EditorRolesGrantEveryRouteAndTheViewerNoWrite) {
  auto kube = sandbox::kube::ApiServer::Start({});
  ASSERT_TRUE(kube.ok());
  ASSERT_TRUE(sandbox::kube::LoadSeedDirectory(**kube, SeedDir() + "/kube").ok());
  auto& mgmt = (*kube)->Management();
  auto roles = mgmt.List(*mgmt.Find("ombrix.io", "v1alpha1", "ombrixroleses"), "", {});
  ASSERT_EQ(roles.code, 200) << roles.body.dump();
  std::map<std::string, std::vector<ombrix::api::wssdk::v1alpha1::Permission>> patterns;
  std::map<std::string, std::string> scopes;
  for (const auto& obj : roles.body["items"]) {
    for (const auto& r : obj["status"]["roles"]) {
      for (const auto& p : r["permissions"]) patterns[r["name"]].emplace_back(p.get<std::string>());
      scopes[r["name"]] = r["authScope"];
    }
  }
  EXPECT_EQ(scopes["workspace-editor"], "workspace");
  EXPECT_EQ(scopes["platform-editor"], "platform");
  auto grants = [&](const std::string& role, const std::string& permission) {
    for (const auto& p : patterns[role]) {
      if (p.Check(permission)) return true;
    }
    return false;
  };
  auto table = SeededPermissionTable();
  ASSERT_TRUE(table.ok()) << table.status();
  ASSERT_FALSE(table->items.empty());
  for (const auto& item : table->items) {
    for (const char* role : {"workspace-editor", "platform-editor"}) {
      EXPECT_TRUE(grants(role, item.permission)) << role << " lacks " << item.permission;
    }
    if (item.method != "GET") {
      EXPECT_FALSE(grants("workspace-viewer", item.permission)) << item.method << " " << item.permission;
    }
  }
}

}  // namespace
}  // namespace vorn::e2e
