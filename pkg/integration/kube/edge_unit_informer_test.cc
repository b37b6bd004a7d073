/*
 * Tests the EdgeUnit queries and the opening of the management cluster against a sandbox API
 * server. Units are created through the real client, then a new informer is synced and queried, so
 * the order is add first, sync second, read last. Expected results include the cases that are not
 * errors, such as a null unit for an unknown name.
 */
#include "pkg/integration/kube/edge_unit_informer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "pkg/integration/kube/management_cluster.h"
#include "sandbox/crds/register.h"
#include "sandbox/kube/api_server.h"

namespace vorn::integration::kube {
namespace {

using kubeclient::Config;

using ::testing::UnorderedElementsAreArray;

// Holds the server, the clients and the informer factories for one test. AddUnit writes to the
// server, and Synced builds an informer that has already loaded what was written.
class EdgeUnitInformerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = sandbox::kube::ApiServer::Start({});
    ASSERT_TRUE(s.ok()) << s.status();
    api_ = std::move(*s);
    // The product's resource types have to be known to the server before units can be created or
    // listed.
    sandbox::crds::RegisterProductResources(*api_);
    Config cfg;
    cfg.host = api_->URL();
    auto crds = NewCRDClients(cfg, stop_.get_token());
    ASSERT_TRUE(crds.ok()) << crds.status();
    crds_ = std::move(*crds);
  }
  // Runs before the members are destroyed, so the informers are told to stop while the server and
  // clients still exist.
  void TearDown() override { stop_.request_stop(); }

  void AddUnit(const std::string& name, const std::string& cluster) {
    EdgeUnit u;
    u.metadata.name = name;
    u.spec.cluster_ref = cluster;
    ASSERT_TRUE(crds_.crdcli->CoreV1beta1().EdgeUnits().Create({}, u).ok());
  }
  // A fresh informer over what the server holds now.
  EdgeUnitInformer Synced() {
    auto factory = std::make_shared<::vorn::api::crds::informers::SharedInformerFactory>(crds_.crdcli, kInformerResyncTime);
    // Asking for the informer registers it with the factory. This must come before Start, which
    // launches the informers registered so far.
    factory->Core().V1beta1().EdgeUnits().Informer();
    factory->Start(stop_.get_token());
    // Without this wait a query could run against a cache that is still empty and give a wrong
    // result without an error.
    for (auto& [type, synced] : factory->WaitForCacheSync(stop_.get_token())) EXPECT_TRUE(synced);
    // Keeps the factory alive until the fixture is destroyed, which is after TearDown has
    // requested the stop.
    factories_.push_back(factory);
    return EdgeUnitInformer(factory);
  }
  static std::vector<std::string> Names(const std::vector<std::shared_ptr<const EdgeUnit>>& units) {
    std::vector<std::string> out;
    for (auto& u : units) out.push_back(u->metadata.name);
    return out;
  }

  std::unique_ptr<sandbox::kube::ApiServer> api_;
  std::stop_source stop_;
  CRDClients crds_;
  std::vector<std::shared_ptr<::vorn::api::crds::informers::SharedInformerFactory>> factories_;
};

// The name "alphabet" contains another unit's cluster name, so one search term can hit one unit by
// name and another by cluster. In the combined case, "th" matches north and south, and cluster
// "beta" then leaves south.
TEST_F(EdgeUnitInformerTest, ListFiltersByVisibilityClusterAndSearch) {
  AddUnit("north", "alpha");
  AddUnit("south", "beta");
  AddUnit("alphabet", "gamma");
  EdgeUnitInformer units = Synced();
  using Visible = std::optional<std::vector<std::string>>;
  struct Case {
    std::string name;
    EdgeUnitListOptions opts;
    std::vector<std::string> want;
  } cases[] = {
      {"no filter", {}, {"north", "south", "alphabet"}},
      {"visible present and empty", {.search = "", .cluster = "", .visible_clusters = Visible(std::vector<std::string>{})}, {}},
      {"visible restricts", {.visible_clusters = Visible({"beta", "gamma", "zeta"})}, {"south", "alphabet"}},
      {"cluster exact", {.cluster = "alpha"}, {"north"}},
      {"cluster compared untrimmed", {.cluster = " alpha"}, {}},
      {"cluster of spaces means any", {.cluster = "   "}, {"north", "south", "alphabet"}},
      {"search in name or cluster", {.search = "alpha"}, {"north", "alphabet"}},
      {"search is case-sensitive", {.search = "Alpha"}, {}},
      {"search of spaces means none", {.search = "  "}, {"north", "south", "alphabet"}},
      {"all three together", {.search = "th", .cluster = "beta", .visible_clusters = Visible({"alpha", "beta"})}, {"south"}},
      {"visible empty wins over the rest", {.search = "north", .visible_clusters = Visible(std::vector<std::string>{})}, {}},
  };
  // The case name is added to each message, since the cases share the same assertions. Order is
  // ignored because the cache promises none.
  for (const auto& c : cases) {
    auto got = units.List(c.opts);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.status();
    EXPECT_THAT(Names(*got), UnorderedElementsAreArray(c.want)) << c.name;
  }
}

// Two units reference "beta" on purpose: the look-up by cluster must fail there instead of picking
// one. An unknown name or cluster gives an OK status with a null pointer.
TEST_F(EdgeUnitInformerTest, GetAndGetByCluster) {
  AddUnit("north", "alpha");
  AddUnit("south", "beta");
  AddUnit("south-2", "beta");
  EdgeUnitInformer units = Synced();

  auto north = units.Get("north");
  ASSERT_TRUE(north.ok()) << north.status();
  ASSERT_NE(*north, nullptr);
  EXPECT_EQ((*north)->spec.cluster_ref, "alpha");
  auto missing = units.Get("west");
  ASSERT_TRUE(missing.ok()) << missing.status();
  EXPECT_EQ(*missing, nullptr);

  auto alpha = units.GetByCluster("alpha");
  ASSERT_TRUE(alpha.ok()) << alpha.status();
  ASSERT_NE(*alpha, nullptr);
  EXPECT_EQ((*alpha)->metadata.name, "north");
  auto none = units.GetByCluster("delta");
  ASSERT_TRUE(none.ok()) << none.status();
  EXPECT_EQ(*none, nullptr);
  auto twice = units.GetByCluster("beta");
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.status().message(), "the cluster beta can be referenced by only one edgeunit");
  // A prefix of a cluster's name is another cluster.
  auto prefix = units.GetByCluster("alph");
  ASSERT_TRUE(prefix.ok());
  EXPECT_EQ(*prefix, nullptr);
}

// Checks the failure text for a missing kubeconfig first, then opens the cluster and waits for
// both informer factories, as opening only starts them.
TEST(OpenManagementCluster, OpensTheManagementClusterAndItsInformers) {
  auto s = sandbox::kube::ApiServer::Start({});
  ASSERT_TRUE(s.ok()) << s.status();
  auto api = std::move(*s);
  sandbox::crds::RegisterProductResources(*api);
  const std::string path = ::testing::TempDir() + "/init-global-kubeconfig";
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // opened below.
  std::ofstream(path) << api->Kubeconfig();

  auto bad = OpenManagementCluster({.kubeconfig = ::testing::TempDir() + "/no-such-kubeconfig", .master = ""});
  ASSERT_FALSE(bad.ok());
  // The space before the closing brace separates the path from the master address, which is empty
  // here.
  EXPECT_THAT(std::string(bad.status().message()),
              ::testing::StartsWith("failed to create rest.Config, params: {" + ::testing::TempDir() + "/no-such-kubeconfig }: "));

  auto opened = OpenManagementCluster({.kubeconfig = path, .master = ""});
  ASSERT_TRUE(opened.ok());
  ASSERT_NE(*opened, nullptr);
  ASSERT_NE((*opened)->crds.crd_informer, nullptr);
  // Never stopped, so the waits below end only once the caches have synced.
  std::stop_source stop;
  for (auto& [type, synced] : (*opened)->clients.kube_informer->WaitForCacheSync(stop.get_token())) EXPECT_TRUE(synced);
  auto crd_synced = (*opened)->crds.crd_informer->WaitForCacheSync(stop.get_token());
  // Exactly one custom resource informer is expected, the one for EdgeUnit.
  ASSERT_EQ(crd_synced.size(), 1u);
  EXPECT_TRUE(crd_synced.begin()->second);
}

}  // namespace
}  // namespace vorn::integration::kube
