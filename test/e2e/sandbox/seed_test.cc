// The committed seed data loads into both stand-ins, and the product reads
// its ConfigMaps.
#include <gtest/gtest.h>

#include "pkg/integration/kube/json.h"
#include "pkg/portune/grpcgateway/middleware/authz/api_permission.h"
#include "sandbox/kube/seed.h"
#include "sandbox/quarn/seed.h"

namespace vorn::e2e {
namespace {

std::string SeedDir() { return std::string(PORTUNE_SOURCE_DIR) + "/sandbox/seed"; }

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
  auto table = portune::grpcgateway::middleware::authz::ParseWithYAML(cm.body["data"]["config.yaml"].get<std::string>());
  ASSERT_TRUE(table.ok()) << table.status();
  EXPECT_FALSE(table->items.empty());
  auto props = mgmt.Get(*mgmt.Find("", "v1", "configmaps"), "vorn-system", "dynamic-properties-config");
  ASSERT_EQ(props.code, 200);
  for (const char* key : {"vornPortuneProperties", "featureGates", "kubeedgeVersionMapper"}) {
    auto docs = sandbox::kube::YamlDocumentsToJson(props.body["data"][key].get<std::string>());
    ASSERT_TRUE(docs.ok()) << key;
  }
}

}  // namespace
}  // namespace vorn::e2e
