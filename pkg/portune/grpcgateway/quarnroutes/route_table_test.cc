/*
 * Builds the table from the linked descriptors and pins its content. One test checks totals over
 * all entries, the other looks up chosen entries by name and checks their paths, verbs and
 * filters. A change to the service file that adds or drops a binding has to update the totals
 * here.
 */
#include "pkg/portune/grpcgateway/quarnroutes/route_table.h"

#include <gtest/gtest.h>

#include <map>

namespace vorn::portune::grpcgateway::quarnroutes {
namespace {

TEST(RouteTableTest, CountsOfTheServiceFile) {
  auto table = BuildRouteTable();
  ASSERT_TRUE(table.ok()) << table.status();
  std::map<std::string, int> by_method;
  int filters = 0, empty_filters = 0, keys = 0, verbs = 0;
  for (const RouteEntry& e : table->routes) {
    by_method[e.http_method]++;
    if (!e.pattern.verb.empty()) verbs++;
    if (e.filter) {
      filters++;
      keys += static_cast<int>(e.filter->size());
      if (e.filter->empty()) empty_filters++;
    }
  }
  EXPECT_EQ(table->routes.size(), 353u);
  // The five counts add up to the 353 routes above: 180 + 84 + 39 + 9 + 41.
  EXPECT_EQ(by_method, (std::map<std::string, int>{{"GET", 180}, {"POST", 84}, {"PUT", 39}, {"PATCH", 9}, {"DELETE", 41}}));
  EXPECT_EQ(filters, 108);
  // These are among the 108 filters, so the other 89 hold the 171 names between them.
  EXPECT_EQ(empty_filters, 19);
  EXPECT_EQ(keys, 171);
  EXPECT_EQ(verbs, 40);
}

TEST(RouteTableTest, TellingEntries) {
  auto table = BuildRouteTable();
  ASSERT_TRUE(table.ok());
  std::map<std::string, const RouteEntry*> by_name;
  // The pointers lead into table->routes, so the table must not change while the map is in use.
  for (const RouteEntry& e : table->routes) by_name[e.name] = &e;
  auto get = [&](const std::string& n) -> const RouteEntry& {
    EXPECT_TRUE(by_name.contains(n)) << n;
    return *by_name[n];
  };
  const auto& list = get("pattern_Apiextensions_ListCustomResourceDefinitions_0");
  EXPECT_EQ(list.pattern.text, "/apis/quarn.io/v1alpha1/clusters/{cluster}/customresourcedefinitions");
  EXPECT_EQ(list.filter, std::vector<std::string>{"cluster"});
  const auto& verify = get("pattern_EtcdBackupRestore_VerifyEtcdConnection_0");
  // The verb is kept apart from the segments: a path ending in etcd:verify has the last literal
  // etcd and the verb verify.
  EXPECT_EQ(verify.pattern.verb, "verify");
  EXPECT_EQ(verify.pattern.segments.back().literal, "etcd");
  EXPECT_FALSE(verify.filter);
  EXPECT_EQ(get("pattern_Apiextensions_GetCustomResource_0").filter,
            (std::vector<std::string>{"cluster", "group", "version", "namespace", "resource", "name"}));
  // Present but empty, as the path has no variables; an absent filter would not compare equal to
  // an empty vector.
  EXPECT_EQ(get("pattern_Cluster_ListClusters_0").filter, std::vector<std::string>{});
  EXPECT_FALSE(get("pattern_Apiextensions_CreateCustomResourceDefinition_0").filter);
  EXPECT_FALSE(get("pattern_Apiextensions_GetCustomResourceDefinition_0").filter);
  EXPECT_FALSE(get("pattern_FeatureGate_ListFeatureGates_0").filter);
  EXPECT_EQ(get("pattern_Apps_PauseDeployment_0").pattern.verb, "pause");
  get("pattern_Veyra_QueryClusterMetrics_0");
  get("pattern_Cluster_CreateCluster_0");
  get("pattern_Clusterlcm_CreateCluster_0");
  EXPECT_FALSE(by_name.contains("pattern_Cluster_GetClusterAdminKubeConfig_0"));
  EXPECT_FALSE(by_name.contains("pattern_StreamService_ClusterUpdateStream_0"));
}

}  // namespace
}  // namespace vorn::portune::grpcgateway::quarnroutes
