// What changes of workspaces and roles are reported as.
#include "ombrix.io/api/wssdk/v1alpha1/delta.h"

#include <gtest/gtest.h>

namespace ombrix::api::wssdk::v1alpha1 {
namespace {

const std::set<ResourceType> kTypes = {"cluster", "cluster-namespace", "shared-cluster"};

// Each name in clusters becomes one "cluster" resource of workspace "7", so a test states a
// workspace's old and new state just by its members and cluster names.
crd::Workspace Ws(std::vector<crd::WorkspaceMemberRoles> authz, std::vector<std::string> clusters) {
  crd::Workspace w;
  w.metadata.name = "7";
  w.spec.alias = "seven";
  w.status.authz = std::move(authz);
  for (auto& c : clusters) w.status.resources.push_back({"vorn", "cluster", "", c, ""});
  return w;
}

// Turns each record into one line and sorts the lines, so expectations do not depend on the order
// of the reported changes. Each role or permission ends in a comma: one role prints as "[b,]",
// none as "[]".
std::vector<std::string> Summary(const std::vector<WorkspaceResource>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) {
    std::string roles;
    for (const auto& role : r.role_name) roles += role + ",";
    std::string perms;
    for (const auto& p : r.permissions) perms += p + ",";
    out.push_back(r.change_event.String() + " " + r.member_name + " " + r.resource_name + " [" + roles + "] [" + perms + "]");
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WorkspaceChanges, MembersAndResourcesOnce) {
  // A new member and a new resource in one update: the pair is "authorize".
  auto change = MakeWorkspaceChange(kTypes, 7, Ws({{"ann", "user", {"a"}}}, {"c1"}),
                                    Ws({{"ann", "user", {"a", "b"}}, {"bob", "user", {"a"}}}, {"c1", "c2"}));
  Events ev = CompareWorkspaceChanges(change);
  // ann held "a" before, so her records name just the gained "b", even on the new c2. bob is new
  // and gets his whole role list on both clusters.
  EXPECT_EQ(Summary(ev.added), (std::vector<std::string>{
                                   "authorize ann c1 [b,] []", "authorize ann c2 [b,] []",
                                   "authorize bob c1 [a,] []", "authorize bob c2 [a,] []"}));
  EXPECT_TRUE(ev.deleted.empty());

  auto unbind = MakeWorkspaceChange(kTypes, 7, Ws({{"ann", "user", {"a"}}}, {"c1", "c2"}), Ws({}, {"c1"}));
  ev = CompareWorkspaceChanges(unbind);
  // c2 leaves the workspace in the same update that removes ann, yet her loss is still reported
  // for it, once per old resource.
  EXPECT_EQ(Summary(ev.deleted), (std::vector<std::string>{"deauthorize ann c1 [a,] []", "deauthorize ann c2 [a,] []"}));

  auto bare = MakeWorkspaceChange(kTypes, 7, Ws({}, {}), Ws({{"ann", "user", {"a"}}}, {}));
  ev = CompareWorkspaceChanges(bare);
  // A workspace without resources still yields one record, with an empty resource name, so the
  // member's change is not lost. The assertion stops the test before added[0] is read from an
  // empty list.
  ASSERT_EQ(ev.added.size(), 1u);
  EXPECT_EQ(ev.added[0].workspace_id, 7);
  EXPECT_EQ(ev.added[0].resource_name, "");
  EXPECT_EQ(ev.added[0].change_event, ResourceEventAuthorize);
}

TEST(WorkspaceChanges, WatchedPermissionsLostOnlyWhenNoOtherRoleKeepsThem) {
  const RolesPermissions rp = {{"a", {"p.cluster.get"}}, {"b", {"p.cluster.get"}}};
  const auto old_ws = Ws({{"ann", "user", {"a", "b"}}}, {"c1"});
  const auto new_ws = Ws({{"ann", "user", {"b"}}}, {"c1"});
  auto change = MakeWorkspaceChange(kTypes, 7, old_ws, new_ws);
  // Built from the new state: these are the roles ann still holds, against which a lost permission
  // is weighed.
  const MemberRoleMap current = ConvertMemberRolesToMap(TransferWorkspaceAuthz(new_ws.status.authz));
  Events ev = CompareWorkspaceChangesWithPermissions(change, current, rp);
  // ann loses "a", but "b" grants the same permission, so nothing was lost. With only_a below, "b"
  // grants nothing and the loss is reported.
  EXPECT_TRUE(ev.deleted.empty());
  const RolesPermissions only_a = {{"a", {"p.cluster.get"}}};
  ev = CompareWorkspaceChangesWithPermissions(change, current, only_a);
  EXPECT_EQ(Summary(ev.deleted), (std::vector<std::string>{"deauthorize ann c1 [] [p.cluster.get,]"}));
}

TEST(RoleChanges, WatchedPermissionsOfWorkspaceRoles) {
  crd::OmbrixRoles roles;
  roles.status.roles = {{"w", "workspace", "custom", {"p.cluster.*"}},
                        {"g", "folder", "custom", {"*.cluster.get", "p.cluster"}},
                        {"plat", "platform", "custom", {"p.cluster.get"}},
                        {"none", "workspace", "custom", {"p.cluster.ge", "p.*"}}};
  // The result holds the watched text, not the role's pattern. "plat" is absent despite an exact
  // match, as its scope is "platform"; "p.*" fails because it has two parts against three.
  EXPECT_EQ(FilterRolePermissions(roles, {"p.cluster.get"}),
            (RolesPermissions{{"w", {"p.cluster.get"}}, {"g", {"p.cluster.get"}}}));
  // "y" is on both sides and appears in neither result; a role found on one side contributes its
  // whole set there.
  auto [added, deleted] = DiffRolesPermissions({{"w", {"x", "y"}}, {"gone", {"x"}}}, {{"w", {"y", "z"}}, {"new", {"x"}}});
  EXPECT_EQ(added, (RolesPermissions{{"w", {"z"}}, {"new", {"x"}}}));
  EXPECT_EQ(deleted, (RolesPermissions{{"w", {"x"}}, {"gone", {"x"}}}));
}

TEST(RoleChanges, ProductPermissionsGainedLostAndRemoved) {
  crd::OmbrixRoles before, after;
  before.status.roles = {{"r", "workspace", "internal", {"p.node.list", "p.pod.get"}},
                         {"gone", "workspace", "custom", {"p.node.get"}},
                         {"other", "workspace", "custom", {"q.node.get"}}};
  after.status.roles = {{"r", "workspace", "internal", {"p.node.list", "p.cluster.get"}},
                        {"fresh", "workspace", "custom", {"q.node.get"}}};
  RolesChange c = CompareOmbrixRolesChange("p", before, after);
  ASSERT_EQ(c.added_perm.size(), 1u);
  EXPECT_EQ(c.added_perm[0].name, "r");
  EXPECT_EQ(c.added_perm[0].role_type, RoleType());
  // The entry carries the role's full present permissions for "p", including the unchanged node
  // list, not just the gained cluster get.
  EXPECT_EQ(c.added_perm[0].perms, (std::vector<Perms>{{"node", {"list"}}, {"cluster", {"get"}}}));
  ASSERT_EQ(c.deleted_perm.size(), 2u);  // "gone" (no perms any more) and "r"
  std::vector<std::string> removed;
  for (const auto& r : c.deleted_role) removed.push_back(r.name);
  std::sort(removed.begin(), removed.end());
  // "other" held no permission of "p" but is listed as removed, so deleted_role is not narrowed to
  // the product, while deleted_perm is.
  EXPECT_EQ(removed, (std::vector<std::string>{"gone", "other"}));

  auto listed = FilterRolePerms(after, "p");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].role_type, RoleType("system"));
}

}  // namespace
}  // namespace ombrix::api::wssdk::v1alpha1
