/*
 * Checks the permission table from its YAML text to its answers: how a pattern matches, that the
 * index changes no answer, which texts parse, and how ids are joined. Paths are split here as the
 * table splits its urls, so both sides count segments alike.
 */
#include "pkg/portune/authorization/api_permission.h"

#include <gtest/gtest.h>

#include "absl/strings/str_split.h"

namespace vorn::portune::authorization {
namespace {

// Empty parts are kept: "" gives one empty segment, "/" two, and "/a/x/c" four with a leading
// empty one.
std::vector<std::string> Split(std::string_view p) {
  std::vector<std::string> out;
  for (absl::string_view s : absl::StrSplit(absl::string_view(p.data(), p.size()), '/')) out.emplace_back(s);
  return out;
}

TEST(APIPermissionTest, MatchURL) {
  struct Case {
    const char* path;
    const char* pattern;
    bool want;
  };
  // "/a/x/c/" fails because its trailing slash adds a fifth segment, while "/a//c" passes because
  // "{}" takes an empty one too. Letter case counts in paths.
  for (const Case& c : std::vector<Case>{
           {"/a/x/c", "/a/{}/c", true},
           {"/a/x/c/", "/a/{}/c", false},
           {"/a/x/c/d", "/a/{}/c", false},
           {"/a/c", "/a/{}/c", false},
           {"/a/X/c", "/a/x/c", false},
           {"/a//c", "/a/{}/c", true},
       }) {
    EXPECT_EQ(MatchURL(Split(c.path), Split(c.pattern)), c.want) << c.path << " " << c.pattern;
  }
}

TEST(APIPermissionTest, TheIndexedTableAnswersAsTheWholeScan) {
  auto table = ParseWithYAML(R"(
apiPermissions:
- {url: "/apis/x/clusters/{}/nodes/{}", permission: node.get, method: Get}
- {url: "/apis/x/clusters/c1/nodes/{}", permission: node.get.c1, method: get}
- {url: "/apis/x/clusters/{}/nodes", permission: node.list, method: GET}
- {url: "/apis/x/clusters/{}/{}", permission: any.list, method: get}
- {url: "/apis/x/clusters/{}/nodes", permission: node.create, method: post}
- {url: "/apis/x/{}", permission: x.delete, method: DELETE}
-
- {url: "/apis/y/things", permission: thing.list}
)");
  ASSERT_TRUE(table.ok()) << table.status();
  APIPermissions scanned = *table;
  // Without its index the copy falls back to the scan over items, which serves as the reference
  // here.
  scanned.by_shape.clear();
  const struct {
    std::string path;
    std::string method;
  } requests[] = {
      {"/apis/x/clusters/c1/nodes/n1", "GET"}, {"/apis/x/clusters/c2/nodes/n1", "get"},
      {"/apis/x/clusters/c1/nodes", "gEt"},    {"/apis/x/clusters/c1/pods", "GET"},
      {"/apis/x/clusters/c1/nodes", "POST"},   {"/apis/x/clusters/c1/nodes", "PUT"},
      {"/apis/x/anything", "delete"},          {"/apis/x", "DELETE"},
      {"/apis/y/things", ""},                  {"/apis/y/things", "GET"},
      {"", ""},                                {"/", "GET"},
  };
  for (const auto& r : requests) {
    EXPECT_EQ(table->Match(Split(r.path), r.method), scanned.Match(Split(r.path), r.method)) << r.method << " " << r.path;
  }
  // Both entries for this path fit, and the one with "{}" wins over the literal c1 because it
  // stands first.
  EXPECT_EQ(table->Match(Split("/apis/x/clusters/c1/nodes/n1"), "GET"), "node.get");
  // node.list and any.list share the bucket of six segments and "get"; the first fails on pods
  // against nodes, so the second answers.
  EXPECT_EQ(table->Match(Split("/apis/x/clusters/c1/pods"), "get"), "any.list");
}

TEST(APIPermissionTest, ParseAndMatch) {
  auto table = ParseWithYAML(R"(
apiPermissions:
- url: /apis/x/clusters/{}/nodes
  permission: node.list
  method: get
  extra: ignored
- url: /apis/x/clusters/{}/nodes
  permission: node.second
  method: GET
- url: /apis/x/clusters/{}/nodes
  permission: node.create
  method: post
)");
  ASSERT_TRUE(table.ok()) << table.status();
  ASSERT_EQ(table->items.size(), 3u);
  EXPECT_EQ(table->Match(Split("/apis/x/clusters/c1/nodes"), "GET"), "node.list");
  EXPECT_EQ(table->Match(Split("/apis/x/clusters/c1/nodes"), "POST"), "node.create");
  EXPECT_EQ(table->Match(Split("/apis/x/clusters/c1/nodes"), "DELETE"), std::nullopt);

  EXPECT_TRUE(ParseWithYAML("")->items.empty());
  EXPECT_TRUE(ParseWithYAML("other: 1")->items.empty());
  auto bad = ParseWithYAML("apiPermissions: [");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(std::string(bad.status().message()).starts_with("falied to parse API Permissions: ")) << bad.status();
  EXPECT_FALSE(ParseWithYAML("apiPermissions: text").ok());
  // Column 528 is the 16 characters up to the first bracket plus 512 brackets: the loader stops
  // there with an error instead of descending through all 100000.
  EXPECT_EQ(ParseWithYAML("apiPermissions: " + std::string(100000, '[')).status().message(),
            "falied to parse API Permissions: yaml-cpp: error at line 1, column 528: nested too deeply");
}

TEST(APIPermissionTest, JoinWorkspacesIDs) {
  EXPECT_EQ(JoinWorkspacesIDs({}), "");
  EXPECT_EQ(JoinWorkspacesIDs({3, 7, 12}), "3,7,12");
}

}  // namespace
}  // namespace vorn::portune::authorization
