/*
 * Pins small helpers of the SDK's types with literal expectations: which permission strings count
 * as workspace permissions, how role type words translate, and how permission lists and quota
 * settings merge or convert.
 */
#include "ombrix.io/api/wssdk/v1alpha1/types/types.h"

#include <gtest/gtest.h>

namespace ombrix::api::wssdk::v1alpha1::types {
namespace {

// Rows that differ in one word pin exact spelling. An empty middle part still passes
// ("tessik..get"), while two or four parts fail.
TEST(IsWorkspacePermission, FollowsTheTableExactly) {
  const struct {
    const char* permission;
    bool want;
  } cases[] = {
      {"ombrix.workspace.anything", true},  {"ombrix.folder.get", false},
      {"tessik.any.get", true},             {"tessik..get", true},
      {"*.x.y", true},                      {"*", false},
      {"ombrix.*.get", false},              {"yarrex.developer-models.get", true},
      {"yarrex.devloper-overview.get", true}, {"yarrex.developer-overview.get", false},
      {"vorn.edgeunit.get", false},         {"tessik.a", false},
      {"tessik.a.b.c", false},              {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsWorkspacePermission(WorkspacePermissions(), c.permission), c.want) << c.permission;
}

TEST(Types, SmallOperations) {
  EXPECT_EQ(TransformRoleType("internal"), RoleType("system"));
  EXPECT_EQ(TransformRoleType("custom"), RoleType("custom"));
  // The match is case-sensitive, so an unknown spelling gives the empty role type.
  EXPECT_EQ(TransformRoleType("System"), RoleType());
  EXPECT_FALSE(ResourceQueryParams{}.WithWorkspaceAnyPermission());
  EXPECT_TRUE(ToMap(std::nullopt).empty());
  EXPECT_EQ(ToMap(QuotaSetting{{"requestsCpu", "2"}}), (std::map<std::string, std::string>{{"requestsCpu", "2"}}));
  MemberPermissions mp;
  mp.AddPermission({"a", "b"});
  // "b" is in both calls and must stay once, at its first place.
  mp.AddPermission({"b", "c"});
  EXPECT_EQ(mp.permissions, (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace ombrix::api::wssdk::v1alpha1::types
