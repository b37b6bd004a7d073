/*
 * Runs WorkspacesReaching over a fixed set of resources, one for each of six workspaces, and
 * compares the returned ids. The first test varies the names while the ids stay the same; the
 * second varies the ids and the resources.
 */
#include "pkg/domainobj/access/workspace_filter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn::domainobj::access {
namespace {

using ::testing::ElementsAreArray;

// 1 holds c1 whole, 2 shares it, 3 holds its namespace ns1; 4 holds c2
// whole, 5 its namespace ns1; 6 holds only what the engine does not know.
std::vector<BoundResource> Resources() {
  return {
      {1, {"cluster", "", "c1"}},
      {2, {"shared-cluster", "", "c1"}},
      {3, {"cluster-namespace", "c1", "ns1"}},
      {4, {"cluster", "", "c2"}},
      {5, {"cluster-namespace", "c2", "ns1"}},
      {6, {"node", "", "n1"}},
  };
}

TEST(WorkspacesReachingTest, KeepsTheWorkspacesWhoseResourcesReachTheNames) {
  struct Case {
    std::string name;
    std::string cluster, ns;
    std::vector<int64_t> want;
  };
  // For c1 and ns2, workspace 3 drops out because its grant covers ns1 alone, which leaves 1 and
  // 2. For ns9 without a cluster, 1, 2 and 4 remain, whose grants are for whole clusters.
  const std::vector<Case> cases = {
      {"a cluster: held whole, shared or through a namespace", "c1", "", {1, 2, 3}},
      {"a granted namespace of it", "c1", "ns1", {1, 2, 3}},
      {"a namespace granted to nobody: the cluster's whole holders", "c1", "ns2", {1, 2}},
      {"a namespace without a cluster: in any cluster held", "", "ns1", {1, 2, 3, 4, 5}},
      {"a namespace without a cluster granted to nobody", "", "ns9", {1, 2, 4}},
      {"a cluster nobody holds", "c9", "", {}},
      {"blank names name nothing", "c1", "  ", {1, 2, 3}},
      {"neither: every workspace holding anything", "", "", {1, 2, 3, 4, 5}},
      {"blanks for both", " ", "\t", {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    // Workspace 6 is asked for in every case and expected in none. ElementsAreArray compares order
    // as well as content.
    EXPECT_THAT(WorkspacesReaching(Resources(), {1, 2, 3, 4, 5, 6}, c.cluster, c.ns), ElementsAreArray(c.want))
        << c.name;
  }
}

TEST(WorkspacesReachingTest, AnswersInTheOrderAskedWithoutIdsBelowOne) {
  // 7 has no resource, and 0 and -1 are skipped, so 3 and 1 remain, unsorted.
  EXPECT_THAT(WorkspacesReaching(Resources(), {3, 0, -1, 1, 7}, "c1", ""), ElementsAreArray<int64_t>({3, 1}));
  // A resource counts only for the workspace it is bound to.
  EXPECT_THAT(WorkspacesReaching(Resources(), {4}, "c1", ""), ::testing::IsEmpty());
  EXPECT_THAT(WorkspacesReaching({}, {1, 2}, "", ""), ::testing::IsEmpty());
}

}  // namespace
}  // namespace vorn::domainobj::access
