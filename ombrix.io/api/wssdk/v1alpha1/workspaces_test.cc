// The cache engine and its queries over listers filled by hand.
#include "ombrix.io/api/wssdk/v1alpha1/workspaces.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "ombrix.io/api/utils/sdk_error.h"

namespace ombrix::api::wssdk::v1alpha1 {
namespace {

namespace kube = vorn::kubeclient;

// Holds the stores behind the engine's listers. The listers from Make share these indexers, so an
// object added after the engine was built is seen by its next rebuild.
struct Caches {
  std::shared_ptr<kube::Indexer> ws = std::make_shared<kube::Indexer>();
  std::shared_ptr<kube::Indexer> roles = std::make_shared<kube::Indexer>();
  std::shared_ptr<kube::Indexer> members = std::make_shared<kube::Indexer>();
  std::shared_ptr<kube::Indexer> perms = std::make_shared<kube::Indexer>();

  Listers Make() const {
    return Listers{informers::WorkspaceLister(ws), informers::OmbrixRolesLister(roles),
                   informers::MembersRolesLister(members), informers::GProductResourcePermissionsLister(perms)};
  }
  void Workspace(const std::string& name, const std::string& alias, std::vector<crd::WorkspaceMemberRoles> authz,
                 std::vector<crd::WorkspaceResource> resources) {
    auto w = std::make_shared<crd::Workspace>();
    w->metadata.name = name;
    w->spec.alias = alias;
    w->status.authz = std::move(authz);
    w->status.resources = std::move(resources);
    ws->Upsert(kube::MakeStored<crd::Workspace>(w));
  }
  // The namespace is a parameter here because it comes first in the sort that decides which object
  // wins a repeated role name.
  void Roles(const std::string& ns, const std::string& name, std::vector<crd::OmbrixRole> list) {
    auto r = std::make_shared<crd::OmbrixRoles>();
    r->metadata.namespace_ = ns;
    r->metadata.name = name;
    r->status.roles = std::move(list);
    roles->Upsert(kube::MakeStored<crd::OmbrixRoles>(r));
  }
  void Members(const std::string& name, std::vector<crd::MemberRoles> list) {
    auto m = std::make_shared<crd::MembersRoles>();
    m->metadata.name = name;
    m->status.members = std::move(list);
    members->Upsert(kube::MakeStored<crd::MembersRoles>(m));
  }
};

crd::WorkspaceResource Res(const std::string& type, const std::string& name, const std::string& scope = "") {
  return crd::WorkspaceResource{"vorn", type, scope, name, ""};
}

// Calls the rebuilds directly, without Run and its threads, so the snapshots are ready on return.
// Fill the caches first: later additions stay unseen until another rebuild. The order of the four
// calls does not matter, as each fills its own snapshot.
std::unique_ptr<Workspaces> Built(const Caches& c) {
  auto e = std::make_unique<Workspaces>("vorn", std::set<ResourceType>{"cluster", "cluster-namespace", "shared-cluster"},
                                        c.Make());
  e->UpdateResources();
  e->UpdatePermissions();
  e->UpdateResourcePermissions();
  e->UpdateMembersRoles();
  return e;
}

// A star needs at least one character and does not cross a dot, so "vorn.edge*.get" takes edgeunit
// but not edge. Regular expression signs have no special meaning: the dots in "v.n.g" do not match
// the X in "vXn.g".
TEST(Permission, StarIsOneNonEmptyPartEverythingElseLiteral) {
  const struct {
    const char* pattern;
    const char* text;
    bool want;
  } cases[] = {
      {"vorn.*.get", "vorn.edgeunit.get", true},     {"vorn.*.get", "vorn..get", false},
      {"vorn.*.get", "vorn.a.b.get", false},         {"vorn.*.get", "vorn.edgeunit.list", false},
      {"vorn.edge*.get", "vorn.edgeunit.get", true}, {"vorn.edge*.get", "vorn.edge.get", false},
      {"*.*.*", "a.b.c", true},                      {"*.*.*", "a.b", false},
      {"vorn.(a|b).get", "vorn.a.get", false},       {"vorn.(a|b).get", "vorn.(a|b).get", true},
      {"vorn.[a-z]+.*", "vorn.x.get", false},        {"v.n.g", "vXn.g", false},
      {"vorn.edgeunit.get", "vorn.edgeunit.get", true}, {"vorn.edgeunit.get", "VORN.edgeunit.get", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Permission(c.pattern).Check(c.text), c.want) << c.pattern << " " << c.text;
}

TEST(Workspaces, EmptyBeforeTheFirstRebuildAndSkipsNonNumericNames) {
  Caches c;
  // No rebuild has run, so the searches read the constructor's empty snapshot and must succeed
  // with no records instead of failing.
  Workspaces fresh("vorn", {"cluster"}, c.Make());
  auto all = fresh.Search(std::nullopt, false, {});
  ASSERT_TRUE(all.ok());
  EXPECT_TRUE(all->empty());
  ResourceQueryParams q;
  q.workspace_id = 1;
  EXPECT_TRUE(fresh.Search(q, false, {})->empty());

  c.Workspace("12", "twelve", {}, {Res("cluster", "c1"), Res("mesh", "m")});
  // "abc" is no workspace id, so c2 is lost with it although its type is tracked. In the object
  // above, only the mesh resource is dropped.
  c.Workspace("abc", "x", {}, {Res("cluster", "c2")});
  auto e = Built(c);
  auto records = e->Search(std::nullopt, false, {});
  ASSERT_TRUE(records.ok());
  ASSERT_EQ(records->size(), 2u);  // its own record and the tracked cluster
  EXPECT_EQ((*records)[0].resource_name, "");
  EXPECT_EQ((*records)[1].resource_name, "c1");
}

TEST(Workspaces, SearchSelectsByIndexesAndMembers) {
  Caches c;
  // The two roles take different paths: viewer is workspace-scoped and granted per workspace to
  // ann and bob, while admin is platform-scoped and reaches root through the global member list.
  c.Roles("ombrix-system", "ombrix-roles",
          {{"viewer", "workspace", "custom", {"vorn.edgeunit.get"}}, {"admin", "platform", "internal", {"vorn.*.*"}}});
  c.Members("m", {{"user", "root", {"admin"}}});
  c.Workspace("1", "one", {{"ann", "user", {"viewer"}}},
              {Res("cluster", "c1"), Res("cluster-namespace", "ns", "c1"), Res("shared-cluster", "c9")});
  c.Workspace("2", "two", {{"bob", "user", {"viewer"}}}, {Res("cluster", "c2")});
  auto e = Built(c);

  auto count = [&](ResourceQueryParams q) {
    auto r = e->Search(q, false, {});
    EXPECT_TRUE(r.ok()) << r.status();
    // A failed search gives 999, which no expected count equals.
    return r.ok() ? r->size() : 999;
  };
  ResourceQueryParams only_permission;
  only_permission.permission = "vorn.edgeunit.get";
  // Without a member the permission narrows nothing: workspace 1 gives four records and workspace
  // 2 gives two.
  EXPECT_EQ(count(only_permission), 6u);
  ResourceQueryParams only_member;
  only_member.member_name = "ann";
  only_member.member_type = MemberTypeUser;
  // A member without a permission to check selects nothing, rather than all that the member can
  // reach.
  EXPECT_EQ(count(only_member), 0u);
  ResourceQueryParams ann = only_member;
  ann.permission = "vorn.edgeunit.get";
  EXPECT_EQ(count(ann), 4u);  // workspace 1: its record and three resources
  ResourceQueryParams root = ann;
  root.member_name = "root";
  // No workspace lists root, but its platform role's pattern vorn.*.* covers the permission, so
  // both workspaces count.
  EXPECT_EQ(count(root), 6u);
  root.workspace_id = 99;
  EXPECT_EQ(count(root), 0u);
  ResourceQueryParams empty_scope;
  empty_scope.resource_scope = "";
  // The workspaces' own records have an empty scope as well, so five of the six match.
  EXPECT_EQ(count(empty_scope), 5u);  // everything but the namespace
  ResourceQueryParams by_type;
  by_type.workspace_id = 1;
  by_type.resource_type = ResourceType("cluster");
  // Types match whole: cluster-namespace and shared-cluster stay out, and so does the workspace's
  // own record, which has no type.
  EXPECT_EQ(count(by_type), 1u);
  ResourceQueryParams star = ann;
  // A query must name one concrete permission. Stars belong in role patterns and are refused here
  // with a format error.
  star.permission = "vorn.*.get";
  EXPECT_TRUE(utils::Is(e->Search(star, false, {}).status(), utils::PermissionFormatErr));

  // Member expansion keeps the watched permissions each member holds.
  RolesPermissions watched = {{"viewer", {"vorn.edgeunit.get"}}};
  ResourceQueryParams ws1;
  ws1.workspace_id = 1;
  ws1.resource_type = ResourceType("cluster");
  // Expansion pairs the one matching cluster with workspace 1's one member. Bob belongs to
  // workspace 2 and must not appear.
  auto expanded = e->Search(ws1, true, watched);
  ASSERT_TRUE(expanded.ok());
  ASSERT_EQ(expanded->size(), 1u);
  EXPECT_EQ((*expanded)[0].member_name, "ann");
  EXPECT_EQ((*expanded)[0].permissions, (std::vector<std::string>{"vorn.edgeunit.get"}));
}

TEST(Workspaces, RoleResolutionIsDeterministicAndRolesGiveTheirProductPermissions) {
  // Both insertion orders must give the same result, because the engine sorts the objects before
  // it resolves repeated names.
  for (bool reversed : {false, true}) {
    Caches c;
    std::vector<std::pair<std::string, std::vector<crd::OmbrixRole>>> objs = {
        {"a-first", {{"r", "workspace", "custom", {"vorn.node.delete"}}}},
        {"b-second",
         {{"r", "workspace", "internal",
           {"vorn.edgeunit.get", "vorn.edgeunit.list", "*.node.get", "quarn.cluster.get"}},
          {"p", "platform", "custom", {"vorn.x.y"}}}},
    };
    if (reversed) std::reverse(objs.begin(), objs.end());
    for (auto& [name, roles] : objs) c.Roles("ns", name, roles);
    auto e = Built(c);
    auto r = e->GetRolePermissionsByRole("r");
    ASSERT_TRUE(r.ok());
    // Role r comes wholly from b-second, the later name, so node.delete of a-first is gone. The
    // star in "*.node.get" covers this engine's product, while the quarn pattern belongs to
    // another product and is left out.
    EXPECT_EQ(r->perms, (std::vector<Perms>{{"edgeunit", {"get", "list"}}, {"node", {"get"}}}));
    EXPECT_EQ(r->role_type, RoleType("system"));
    auto missing = e->GetRolePermissionsByRole("nope");
    ASSERT_TRUE(missing.ok());
    // An unknown role is an empty answer with an ok status, not an error.
    EXPECT_EQ(*missing, RolePerms{});
    // The empty scope does not filter. The stored type is "system", translated from "internal",
    // and role p stays out because it is custom.
    auto system_roles = e->ListRoles("", "system");
    ASSERT_TRUE(system_roles.ok());
    ASSERT_EQ(system_roles->size(), 1u);
    EXPECT_EQ((*system_roles)[0].name, "r");
  }
}

TEST(Workspaces, GlobalRolesOfAUserAndItsGroups) {
  Caches c;
  c.Members("m", {{"user", "u", {"a", "b"}}, {"group", "g1", {"b", "c"}}, {"group", "g2", {"c", "d"}},
                  {"user", "twice", {"old"}}, {"user", "twice", {"new"}}});
  auto e = Built(c);
  auto roles = e->GetGlobalRoles("u", {"g1", "g2"}, MemberTypeUser);
  ASSERT_TRUE(roles.ok());
  // The user's own roles come first, then those of the groups in the order given, and b and c are
  // kept once.
  EXPECT_EQ(roles->roles, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(e->GetGlobalRoles("twice", {}, MemberTypeUser)->roles, (std::vector<std::string>{"new"}));
  // For a group the list of further groups is ignored; otherwise d from g2 would appear.
  EXPECT_EQ(e->GetGlobalRoles("g1", {"g2"}, MemberTypeGroup)->roles, (std::vector<std::string>{"b", "c"}));
}

TEST(Workspaces, WakesCollapseIntoOneRebuildAndAllWaitSeesTheCurrentState) {
  Caches c;
  auto e = std::make_unique<Workspaces>("vorn", std::set<ResourceType>{"cluster"}, c.Make());
  std::stop_source stop;
  std::promise<void> ran;
  std::jthread run([&] { e->Run(stop.get_token(), [&] { ran.set_value(); }); });
  // Waiting for the first round of rebuilds means that workspace 5, added next, can only become
  // visible through a wake.
  ran.get_future().wait();
  c.Workspace("5", "five", {}, {});
  for (int i = 0; i < 100; ++i) e->ReindexNotify();
  // Waits for a rebuild that began after the object was stored, so the check below needs no sleep
  // or retry.
  ASSERT_TRUE(e->RebuildAllAndWait(stop.get_token()));
  EXPECT_EQ(e->GetWorkspace(5)->value_or(Workspace{}).alias, "five");
  // Run listens to this stop source, not to the thread's own token. Without the request, the join
  // in the destructor of run would block forever.
  stop.request_stop();
}

}  // namespace
}  // namespace ombrix::api::wssdk::v1alpha1
