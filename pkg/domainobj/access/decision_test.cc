/*
 * Pins down the decisions and list filters on hand-built Grants, with no call context or workspace
 * lookup involved. Shapes() gives a common set of grants, and a table of questions runs each case
 * through Decide and compares the refusal text word for word. The remaining tests cover
 * unrestricted callers, the narrowing done by ListFilter, and the difference between what a
 * workspace itself holds and what a global role lets through.
 */
#include "pkg/domainobj/access/decision.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn::domainobj::access {
namespace {

using Op = Operation;

// The grant shapes a workspace can hold of cluster "alpha", each in its own
// workspace; workspace 9 holds "beta" whole and nothing of alpha.
Grants Shapes() {
  // Restricted, because an unrestricted Grants would pass each question before the entries are
  // looked at.
  Grants g(false);
  g.Add(1, {"cluster", "", "alpha"});                    // whole
  g.Add(2, {"shared-cluster", "", "alpha"});             // shared
  g.Add(3, {"cluster-namespace", "alpha", "red"});       // namespaces only
  g.Add(4, {"cluster", "", "alpha"});                    // whole, and a namespace beside it
  g.Add(4, {"cluster-namespace", "alpha", "red"});
  g.Add(9, {"cluster", "", "beta"});
  g.AddWorkspace(7);                                     // asked, holds nothing
  return g;
}

constexpr char kOk[] = "";
// The spelling is part of the expected text, since messages are compared whole.
constexpr char kAlpha[] = "cannot to access the alpha cluster in %d workspace";
constexpr char kBlue[] = "cannot to access the blue namespace in alpha clsuter";

struct Case {
  int64_t workspace;
  std::string cluster, ns;
  Op op;
  std::string want;  // "" for OK; "%d" stands for the workspace id
};

// Workspace 7 is recorded with nothing and workspace 8 is not recorded at all; both find no grant
// of alpha and must give the same cluster text. Workspace 0 merges the recorded ones, so blue in
// alpha passes through workspaces 1, 2 and 4 although 3 grants red alone.
TEST(DecideTest, GrantShapesAgainstEveryKindOfQuestion) {
  const Grants g = Shapes();
  const std::vector<Case> cases = {
      // Held whole or shared: every namespace, cluster-scoped writes too.
      {1, "alpha", "", Op::kReadClusterScoped, kOk},
      {1, "alpha", "blue", Op::kWriteNamespaced, kOk},
      {1, "alpha", "", Op::kWriteClusterScoped, kOk},
      {2, "alpha", "blue", Op::kReadNamespaced, kOk},
      {2, "alpha", "", Op::kWriteClusterScoped, kOk},
      // Namespaces only: those namespaces, reads of the cluster, no cluster-scoped write.
      {3, "alpha", "red", Op::kWriteNamespaced, kOk},
      {3, "alpha", "blue", Op::kReadNamespaced, kBlue},
      {3, "alpha", "", Op::kReadClusterScoped, kOk},
      {3, "alpha", "", Op::kListClusterWide, kOk},
      {3, "alpha", "", Op::kWriteClusterScoped, kAlpha},
      // Whole plus a namespace: the whole grant wins.
      {4, "alpha", "blue", Op::kWriteNamespaced, kOk},
      {4, "alpha", "", Op::kWriteClusterScoped, kOk},
      // Another cluster, another workspace, a workspace with nothing.
      {1, "beta", "", Op::kReadClusterScoped, "cannot to access the beta cluster in %d workspace"},
      {9, "alpha", "red", Op::kReadNamespaced, kAlpha},
      {7, "alpha", "", Op::kReadClusterScoped, kAlpha},
      {8, "alpha", "", Op::kReadClusterScoped, kAlpha},
      // Any workspace: the asked ones together.
      {0, "alpha", "blue", Op::kWriteNamespaced, kOk},
      {0, "beta", "x", Op::kWriteNamespaced, kOk},
      {0, "gamma", "", Op::kReadClusterScoped, "cannot to access the gamma cluster in %d workspace"},
      // A namespace without a cluster: any cluster that reaches it.
      {3, "", "red", Op::kReadNamespaced, kOk},
      {3, "", "blue", Op::kReadNamespaced, "cannot to access the blue namespace in any visible clsuters"},
      {9, "", "blue", Op::kReadNamespaced, kOk},
      {7, "", "blue", Op::kReadNamespaced, "cannot to access the blue namespace in any visible clsuters"},
      // Nothing named: nothing to refuse.
      {7, "", "", Op::kWriteClusterScoped, kOk},
  };
  for (const Case& c : cases) {
    const absl::Status st = Decide(g, {.workspace_id = c.workspace, .cluster = c.cluster, .namespace_name = c.ns, .op = c.op});
    // Names the failing row, as one test body runs the whole table.
    const std::string where = std::to_string(c.workspace) + " " + c.cluster + "/" + c.ns + " op " +
                              std::to_string(static_cast<int>(c.op));
    if (c.want.empty()) {
      EXPECT_TRUE(st.ok()) << where << ": " << st;
      continue;
    }
    std::string want = c.want;
    // A want without %d, such as the namespace texts, is compared unchanged; for workspace 3
    // kAlpha ends in "in 3 workspace".
    if (auto at = want.find("%d"); at != std::string::npos) want.replace(at, 2, std::to_string(c.workspace));
    EXPECT_EQ(st.code(), absl::StatusCode::kPermissionDenied) << where;
    EXPECT_EQ(st.message(), want) << where;
  }
}

// Workspace 5 is recorded but holds nothing, so the passes come from the unrestricted flag alone.
TEST(DecideTest, UnrestrictedPassesEverythingAndListsAll) {
  Grants g(true);
  g.AddWorkspace(5);
  EXPECT_TRUE(Decide(g, {.workspace_id = 5, .cluster = "alpha", .namespace_name = "x", .op = Op::kWriteNamespaced}).ok());
  EXPECT_TRUE(Decide(g, {.workspace_id = 5, .cluster = "alpha", .op = Op::kWriteClusterScoped}).ok());
  EXPECT_TRUE(ListFilter::Of(g, 5, "alpha").ShowsAll());
}

TEST(ListFilterTest, ShowsWholeClustersAllAndNamespacesOnlyTheirOwn) {
  const Grants g = Shapes();
  EXPECT_TRUE(ListFilter::Of(g, 1, "alpha").ShowsAll());
  EXPECT_TRUE(ListFilter::Of(g, 4, "alpha").ShowsAll());
  // Workspaces 1, 2 and 4 hold alpha whole, and one whole grant makes the merged one whole.
  EXPECT_TRUE(ListFilter::Of(g, 0, "alpha").ShowsAll());

  const ListFilter only = ListFilter::Of(g, 3, "alpha");
  EXPECT_FALSE(only.ShowsAll());
  std::vector<std::string> items = {"red", "blue", "red", "default"};
  only.KeepShown(items, [](const std::string& ns) { return ns; });
  // Both copies of red stay: the filter tests each item by itself and does not remove duplicates.
  EXPECT_EQ(items, (std::vector<std::string>{"red", "red"}));

  // A cluster not held gives a filter that shows nothing, not a missing filter.
  const ListFilter none = ListFilter::Of(g, 9, "alpha");
  EXPECT_FALSE(none.Shows("red"));
}

TEST(ListFilterTest, WhatAWorkspaceHoldsItselfIsListedWithoutTheGlobalRole) {
  Grants g = Shapes();
  EXPECT_EQ(HeldClusters(g, 4), std::vector<std::string>{"alpha"});
  // Workspaces come in ascending id: alpha from 1, 2, 3 and 4, nothing from 7, then beta from 9.
  // The repeats are kept.
  EXPECT_EQ(HeldClusters(g, 0), (std::vector<std::string>{"alpha", "alpha", "alpha", "alpha", "beta"}));
  EXPECT_TRUE(HeldClusters(g, 7).empty());
  EXPECT_TRUE(ListFilter::HeldBy(g, 4, "alpha")->ShowsAll());
  EXPECT_EQ(ListFilter::HeldBy(g, 3, "alpha")->Namespaces(), (std::set<std::string, std::less<>>{"red"}));
  EXPECT_FALSE(ListFilter::HeldBy(g, 9, "alpha").has_value());

  Grants platform(true);
  platform.AddWorkspace(5);
  // HeldBy ignores the unrestricted flag, where ListFilter::Of for the same grants would return
  // All.
  EXPECT_FALSE(ListFilter::HeldBy(platform, 5, "alpha").has_value());
  EXPECT_TRUE(HeldClusters(platform, 5).empty());
}

TEST(ListFilterTest, VisibleClustersOfTheGrants) {
  // Unrestricted with no clusters recorded: no filter applies, which differs from the empty list a
  // restricted caller gets next.
  EXPECT_FALSE(VisibleClusters(Grants(true), 0));
  Grants plain(false);
  EXPECT_THAT(VisibleClusters(plain, 0), ::testing::Optional(::testing::ElementsAre()));
  plain.Add(1, {.type = "cluster", .name = "c1"});
  plain.Add(2, {.type = "shared-cluster", .name = "c2"});
  plain.Add(2, {.type = "cluster-namespace", .scope = "c3", .name = "ns1"});
  EXPECT_THAT(VisibleClusters(plain, 0), ::testing::Optional(::testing::UnorderedElementsAre("c1", "c2", "c3")));
  EXPECT_THAT(VisibleClusters(plain, 2), ::testing::Optional(::testing::UnorderedElementsAre("c2", "c3")));
  // Workspace 3 was never added, and a restricted caller still gets a present but empty list.
  EXPECT_THAT(VisibleClusters(plain, 3), ::testing::Optional(::testing::ElementsAre()));
  // An unrestricted caller whose asked workspace holds clusters sees those.
  Grants admin(true);
  admin.Add(2, {.type = "cluster", .name = "c2"});
  EXPECT_THAT(VisibleClusters(admin, 0), ::testing::Optional(::testing::ElementsAre("c2")));
}

}  // namespace
}  // namespace vorn::domainobj::access
