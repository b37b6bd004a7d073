/*
 * Compiles templates of each form and checks the segments, variables and verb that result, then
 * goes through malformed ones that must be refused.
 */
#include "pkg/utils/httprule/path_template.h"

#include <gtest/gtest.h>

namespace vorn::utils::httprule {
namespace {

TEST(PathTemplateTest, Compiles) {
  auto t = ParsePathTemplate("/apis/x/v1/clusters/{cluster}/gvr/{group}/{version}/namespaces/{namespace}/{resource}/{name}");
  ASSERT_TRUE(t.ok()) << t.status();
  EXPECT_EQ(t->segments.size(), 12u);
  ASSERT_EQ(t->variables.size(), 6u);
  EXPECT_EQ(t->variables[5].name, "name");
  // The variable is the last of the 12 segments, counted from 0.
  EXPECT_EQ(t->variables[5].begin, 11u);
  EXPECT_TRUE(t->verb.empty());

  auto verb = ParsePathTemplate("/apis/x/clusters/{cluster}/etcdbackuprestore/etcd:verify");
  ASSERT_TRUE(verb.ok());
  EXPECT_EQ(verb->verb, "verify");
  EXPECT_EQ(verb->segments.back().literal, "etcd");

  auto after_var = ParsePathTemplate("/a/{name}:pause");
  ASSERT_TRUE(after_var.ok());
  EXPECT_EQ(after_var->verb, "pause");
  // The verb is cut off before the variable is parsed, so the last segment is the variable's own.
  EXPECT_EQ(after_var->segments.back().kind, TemplateSegment::Kind::kSingle);

  auto nested = ParsePathTemplate("/v1/{item.name=projects/*/items/*}/x");
  ASSERT_TRUE(nested.ok()) << nested.status();
  EXPECT_EQ(nested->variables[0].field_path, (std::vector<std::string>{"item", "name"}));
  EXPECT_EQ(nested->variables[0].begin, 1u);
  // "v1" is segment 0, the variable's four are 1 to 4, and "x" is 5.
  EXPECT_EQ(nested->variables[0].end, 5u);

  auto deep = ParsePathTemplate("/files/{path=**}");
  ASSERT_TRUE(deep.ok());
  EXPECT_TRUE(deep->variables[0].deep);
}

TEST(PathTemplateTest, Refuses) {
  for (const char* bad : {"", "apis/x", "/", "/a//b", "/a/{x", "/a/{x}/{x}", "/a/{1x}", "/a/**/b", "/a/{x={y}}",
                          "/a/b:", "/a/b c"}) {
    EXPECT_FALSE(ParsePathTemplate(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace vorn::utils::httprule
