// Which edge nodes a node group may take, and the page of them.
#include "pkg/portune/biz/nodegroup/selectable_nodes.h"

#include <gtest/gtest.h>

#include "absl/strings/str_join.h"

namespace vorn::portune::biz::nodegroup {
namespace {

qcore::ListNodesResponse Nodes(int count) {
  qcore::ListNodesResponse nodes;
  for (int i = 1; i <= count; ++i) nodes.add_items()->mutable_metadata()->set_name("n" + std::to_string(i));
  return nodes;
}

std::string Names(const qcore::ListNodesResponse& nodes) {
  std::vector<std::string> names;
  for (const auto& n : nodes.items()) names.push_back(n.metadata().name());
  return absl::StrJoin(names, ",");
}

TEST(SelectableNodesTest, KeepsNodesOfNoGroupAndTheGroupsOwnMembersByName) {
  qcore::ListNodesResponse nodes = Nodes(4);
  (*nodes.mutable_items(1)->mutable_metadata()->mutable_labels())[kBelongingToLabel] = "g1";  // listed by g1
  (*nodes.mutable_items(2)->mutable_metadata()->mutable_labels())[kBelongingToLabel] = "g1";  // g1 by labels only
  (*nodes.mutable_items(3)->mutable_metadata()->mutable_labels())[kBelongingToLabel] = "g2";
  qcore::ListNodesResponse for_g1 = nodes;
  KeepSelectable({"n2", "n9"}, for_g1);
  EXPECT_EQ(Names(for_g1), "n1,n2");
  qcore::ListNodesResponse for_none = nodes;
  KeepSelectable({}, for_none);
  EXPECT_EQ(Names(for_none), "n1");
}

TEST(SelectableNodesTest, PagesAsTheListHelpersDo) {
  struct Case {
    int total, page, page_size;
    std::string names;
    int32_t want_page, want_size, want_pages;
  } cases[] = {
      {25, 3, 10, "n21,n22,n23,n24,n25", 3, 10, 3},
      {25, 4, 10, "", 4, 10, 3},
      {3, 0, 0, "n1,n2,n3", 1, 10, 1},         // no page asked: every node
      {3, -1, 0, "n1,n2,n3", -1, 3, 1},        // page -1: every node, the size is the total
      {0, -1, 0, "", -1, 0, 1},                // nothing kept, no division by zero
      {12, 2, 0, "n11,n12", 2, 10, 2},         // a real page of size 0 is a page of 10
      {5, 0, 2, "n1,n2", 1, 2, 3},
  };
  for (const Case& c : cases) {
    auto page = PageNodes(Nodes(c.total), c.page, c.page_size);
    ASSERT_TRUE(page.ok()) << page.status();
    const std::string label = std::to_string(c.total) + " nodes, page " + std::to_string(c.page) + " of " +
                              std::to_string(c.page_size);
    EXPECT_EQ(Names(*page), c.names) << label;
    EXPECT_EQ(page->pagination().total(), c.total) << label;
    EXPECT_EQ(page->pagination().page(), c.want_page) << label;
    EXPECT_EQ(page->pagination().page_size(), c.want_size) << label;
    EXPECT_EQ(page->pagination().pages(), c.want_pages) << label;
  }
  EXPECT_EQ(PageNodes(Nodes(3), 1, -1).status().code(), absl::StatusCode::kInvalidArgument);
}

}  // namespace
}  // namespace vorn::portune::biz::nodegroup
