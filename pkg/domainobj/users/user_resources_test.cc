/*
 * Checks that the first record stored under a name wins, that lookups return the stored record
 * itself, and that ids of 0 or below reach across workspaces. The last test adds one cluster from
 * several threads at once.
 */
#include "pkg/domainobj/users/user_resources.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace vorn::domainobj::users {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(UserResourcesTest, AddClusterOrGetKeepsTheFirstRecord) {
  auto model = NewUserResources(false);
  ClusterResource given("c1", std::string(kClusterResourceExclusive));
  given.AddUniqueNamespaces({"ns1"});
  auto first = model->AddClusterOrGet(1, given);
  given.AddUniqueNamespaces({"changed-after"});
  EXPECT_THAT(first->GetNamespaces(), ElementsAre("ns1"));  // a copy was stored

  // Offers the same name with another type; the first record must come back with its type
  // unchanged.
  auto second = model->AddClusterOrGet(1, ClusterResource("c1", std::string(kClusterResourceShared)));
  EXPECT_EQ(second, first);
  EXPECT_EQ(second->Type, kClusterResourceExclusive);
  second->Type = kClusterResourceShared;
  // ns1 is already present, so this adds only ns2; `first` sees it as well because both pointers
  // lead to one record.
  second->AddUniqueNamespaces({"ns2", "ns1"});
  EXPECT_EQ(model->GetCluster(1, "c1")->Type, kClusterResourceShared);
  EXPECT_THAT(model->GetCluster(1, "c1")->GetNamespaces(), ElementsAre("ns1", "ns2"));
  EXPECT_TRUE(first->HasNamespace("ns2"));
  EXPECT_FALSE(first->HasNamespace("ns3"));
}

TEST(UserResourcesTest, LookupsByWorkspace) {
  auto model = NewUserResources(true);
  EXPECT_TRUE(model->IsPlatformRole());
  EXPECT_THAT(model->Clusters(0), IsEmpty());
  // Workspace 2 is filled before workspace 1, so a lookup that followed insertion order would fail
  // the lowest-id checks below.
  model->AddClusterOrGet(2, ClusterResource("shared", "shared"));
  model->AddClusterOrGet(1, ClusterResource("whole", "exclusive"));
  model->AddClusterOrGet(1, ClusterResource("shared", "exclusive"));

  EXPECT_EQ(model->GetCluster(2, "shared")->Type, "shared");
  EXPECT_EQ(model->GetCluster(2, "whole"), nullptr);
  EXPECT_EQ(model->GetCluster(3, "whole"), nullptr);
  // Id 0 or below: any workspace, always the same one (the lowest id).
  EXPECT_EQ(model->GetCluster(0, "shared")->Type, "exclusive");
  EXPECT_EQ(model->GetCluster(-1, "shared"), model->GetCluster(1, "shared"));
  EXPECT_EQ(model->GetCluster(0, "absent"), nullptr);

  EXPECT_THAT(model->Clusters(1), ElementsAre("shared", "whole"));
  EXPECT_THAT(model->Clusters(7), IsEmpty());
  // Workspace 1 gives shared and whole, sorted by name, then workspace 2 gives its own shared.
  EXPECT_THAT(model->Clusters(0), ElementsAre("shared", "whole", "shared"));
  EXPECT_THAT(model->GetCluster(1, "whole")->GetNamespaces(), IsEmpty());
}

TEST(UserResourcesTest, ConcurrentAddsOfOneClusterStoreOneRecord) {
  auto model = NewUserResources(false);
  // Sized before the threads start, so each thread writes its own element and the vector does not
  // reallocate.
  std::vector<std::shared_ptr<ClusterResource>> got(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // `i` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] { got[i] = model->AddClusterOrGet(1, ClusterResource("c", "exclusive")); });
  }
  for (auto& t : threads) t.join();
  for (const auto& record : got) EXPECT_EQ(record, got[0]);
  EXPECT_THAT(model->Clusters(1), ElementsAre("c"));
}

}  // namespace
}  // namespace vorn::domainobj::users
