/*
 * Pins the exact JSON text of the v1alpha1 records and the contents of the scheme. Most tests
 * encode a record or decode a literal and compare whole strings, so key spelling, key order and
 * the choice between a dropped, null or empty value all count. Others copy nested records to show
 * that copies are independent, or encode and decode again to show that nothing is lost. A change
 * to a JsonFields tuple normally has to be matched here.
 */
#include "ombrix.io/api/crd/v1alpha1/types.h"

#include <gtest/gtest.h>

#include "ombrix.io/api/crd/v1alpha1/register.h"
#include "ombrix.io/api/crd/v1alpha2/register.h"
#include "ombrix.io/api/crd/v1alpha2/types.h"

namespace ombrix::api::crd::v1alpha1 {
namespace {

using kube::Decode;
using kube::Encode;

// Returns a value, so it cannot use the fatal assertions, which need a void function. On a
// decoding error it records a failure and hands back a default T, and the test goes on with that.
template <class T>
T MustDecode(std::string_view text) {
  auto v = Decode<T>(text);
  EXPECT_TRUE(v.ok()) << v.status();
  return v.ok() ? *v : T{};
}

TEST(WorkspaceJson, ListsLeftOutWhenEmptyWhileConditionsAreAlwaysWritten) {
  auto w = MustDecode<Workspace>(R"({"metadata":{"name":"12"},"spec":{"alias":"ops"},"status":{}})");
  EXPECT_TRUE(w.status.authz.empty());
  // The empty authz and resources lists leave no key, while the empty "changeTriggeredTime" and
  // the absent conditions are written.
  EXPECT_EQ(Encode(w), R"({"metadata":{"name":"12","creationTimestamp":null},"spec":{"alias":"ops",)"
                       R"("changeTriggeredTime":""},"status":{"conditions":null}})");
}

TEST(WorkspaceJson, EachMemberRecordReadsOnlyItsOwnKeys) {
  // The first entry uses the wrong spelling for this record. Its keys are ignored without an error
  // and its name stays empty; only "member_name" is read here.
  auto w = MustDecode<Workspace>(
      R"({"status":{"authz":[{"memberName":"alice","memberType":"user"},{"member_name":"bob","member_type":"user",)"
      R"("roles":["admin"]}],"resources":[{"resourceType":"cluster-namespace","resourceScope":"c1","resourceName":"ns1"}]}})");
  ASSERT_EQ(w.status.authz.size(), 2u);
  EXPECT_EQ(w.status.authz[0].member_name, "");
  EXPECT_EQ(w.status.authz[1], (WorkspaceMemberRoles{"bob", "user", {"admin"}}));
  EXPECT_EQ(w.status.resources[0].resource_scope, "c1");
  EXPECT_EQ(Encode(w.status.resources[0]), R"({"gproduct":"","resourceType":"cluster-namespace",)"
                                           R"("resourceScope":"c1","resourceName":"ns1","quotaHard":""})");

  // The reverse of the case above: MembersRoles reads "memberName" and ignores "member_name".
  auto m = MustDecode<MembersRoles>(
      R"({"status":{"members":[{"member_name":"carol","member_type":"user"},{"memberName":"dan","memberType":"group"}]}})");
  ASSERT_EQ(m.status.members.size(), 2u);
  EXPECT_EQ(m.status.members[0].member_name, "");
  EXPECT_EQ(Encode(m.status.members[1]), R"({"memberType":"group","memberName":"dan"})");
}

TEST(FolderJson, LargeIdsSurviveAndKeysKeepTheirSpelling) {
  // Both ids need 64 bits: 4294967297 is 2^32 + 1 and would shrink to 1 in 32 bits, and 3000000000
  // is above the signed 32-bit limit. The text also mixes "changedFolderId" with "folderID", and
  // both spellings have to survive.
  const std::string text =
      R"({"metadata":{"name":"f","namespace":"ombrix-system","creationTimestamp":null},"spec":{"changeTriggeredTime":"t",)"
      R"("changedFolderId":4294967297},"status":{"conditions":null,"membersRolesFolders":[{"memberType":"user",)"
      R"("memberName":"a","role":"viewer","folderID":3000000000}]}})";
  EXPECT_EQ(Encode(MustDecode<FoldersAuthz>(text)), text);
  // 2147483648 is one more than the largest signed 32-bit value.
  auto t = MustDecode<FolderTree>(R"({"status":{"folderTreeNodes":[{"ancestorId":1,"descendantId":2,"distance":2147483648}]}})");
  EXPECT_EQ(t.status.folder_tree_nodes[0].distance, 2147483648);
}

TEST(RoleJson, RolesAndPredefinedRolesRoundTrip) {
  OmbrixRoles r;
  r.metadata.name = "ombrix-roles";
  r.metadata.namespace_ = "ombrix-system";
  r.status.roles = {{"admin", "platform", "internal", {"*.*.*"}}, {"viewer", "workspace", "custom", {}}};
  // The viewer role has no permissions, so its key is missing, while the admin role shows the
  // list.
  EXPECT_EQ(Encode(r.status), R"({"conditions":null,"roles":[{"name":"admin","authScope":"platform","type":"internal",)"
                              R"("permissions":["*.*.*"]},{"name":"viewer","authScope":"workspace","type":"custom"}]})");
  EXPECT_EQ(MustDecode<OmbrixRoles>(Encode(r)), r);

  // The items carry no kind of their own, which does not stop them from being decoded.
  auto list = MustDecode<OmbrixPredefinedRoleList>(
      R"({"kind":"OmbrixPredefinedRoleList","metadata":{"resourceVersion":"7"},"items":[{"spec":{"gproduct":"vorn",)"
      R"("description":"d","permissions":["vorn.edgeunit.get"]}}]})");
  ASSERT_EQ(list.items.size(), 1u);
  EXPECT_EQ(list.items[0].spec, (OmbrixPredefinedRoleSpec{"vorn", "d", {"vorn.edgeunit.get"}}));
  // Searches the whole text, so a "status" key at any level would fail the test.
  EXPECT_EQ(Encode(list.items[0]).find("status"), std::string::npos);
}

TEST(ProductJson, EmptyRecordsWriteTheirFixedKeys) {
  EXPECT_EQ(Encode(GProductVersion{}), R"({"metadata":{"creationTimestamp":null},"spec":{}})");
  GProductResourcePermissions p;
  p.spec.gproduct = "vorn";
  // Categories and actions are empty too but are left out, in contrast to the two null lists.
  EXPECT_EQ(Encode(p), R"({"metadata":{"creationTimestamp":null},"spec":{"gproduct":"vorn","resourceTypes":null,)"
                       R"("authScopes":null},"status":{"conditions":null}})");
  EXPECT_EQ(Encode(GProductResource{}), R"({"metadata":{"creationTimestamp":null},"spec":{"gproduct":"","type":"",)"
                                        R"("subresources":{"type":""}},"status":{}})");
  // The outer "aliasCN" is dropped when empty and the inner one is kept.
  EXPECT_EQ(Encode(QuotaType{"cpu", "CPU", "", {{"limits.cpu", "limit", ""}}}),
            R"({"type":"cpu","alias":"CPU","resources":[{"key":"limits.cpu","alias":"limit","aliasCN":""}]})");
  // The "name" key is what v1alpha2 adds to the spec.
  EXPECT_EQ(Encode(v1alpha2::GProductResource{}.spec), R"({"gproduct":"","type":"","name":"","subresources":{"type":""}})");
}

TEST(ProductJson, NullEntriesOfOptionalRecordListsKeepTheirPlace) {
  // Has a null in each kind of place: an entry in categories, dependPermissions and tips, and a
  // whole "localizedName".
  const std::string spec =
      R"({"gproduct":"vorn","categories":[null,{"name":"edge","localizedName":{"en":"Edge"}}],)"
      R"("resourceTypes":[{"name":"edgeunit","category":"edge","localizedName":null}],)"
      R"("authScopes":[{"scope":"workspace","resourcePermissions":[{"resourceType":"edgeunit","actions":[{"name":"get",)"
      R"("dependPermissions":[null,{"action":"get","resourceType":"cluster","gproduct":"quarn"}],"tips":[null,{"zh":"提示"}]}]}]}]})";
  auto s = MustDecode<GProductResourcePermissionsSpec>(spec);
  ASSERT_EQ(s.categories.size(), 2u);
  EXPECT_FALSE(s.categories[0].has_value());
  // The copy is compared as text first and then changed, to show that its nested lists do not
  // share storage with the original.
  GProductResourcePermissionsSpec copy = s;
  EXPECT_FALSE(copy.categories[0].has_value());
  EXPECT_EQ(Encode(copy), spec);
  (*copy.auth_scopes)[0]->scope = "platform";
  EXPECT_EQ(Encode(s), spec);
}

TEST(ProductJson, GProductVersionReadsItsVersion) {
  auto v = MustDecode<GProductVersion>(R"({"apiVersion":"ombrix.io/v1alpha1","kind":"GProductVersion",)"
                                       R"("metadata":{"name":"vorn"},"spec":{"gproduct":"vorn","version":"0.9.1"}})");
  EXPECT_EQ(v.spec.version, "0.9.1");
}

TEST(NavigationJson, EntriesWriteTheirAlwaysKeysAndANestedRecord) {
  // "visibleDependency" is marked to be dropped when empty, yet a nested record is never taken as
  // empty.
  EXPECT_EQ(Encode(GProductNavigatorSpec{}),
            R"({"name":"","gproduct":"","category":"","url":"","iconName":"","iconUrl":"","target":"","order":0,)"
            R"("visible":false,"parentGProduct":"","isCustom":false,"visibleDependency":{}})");
  // Parsed before comparing, so only the value of "status" matters and not the text around it.
  EXPECT_EQ(kube::Json::parse(Encode(GProductNavigator{}))["status"], kube::Json::object());
  EXPECT_EQ(Encode(NavigatorCategory{}),
            R"({"metadata":{"creationTimestamp":null},"spec":{"name":"","order":0,"isCustom":false},"status":{}})");

  GProductNavigatorSpec root;
  root.name = "l1";
  // Builds three levels, the middle one left at its defaults, so that both the copy and the round
  // trip have to recurse.
  root.menus = {GProductNavigatorSpec{}};
  root.menus[0].menus = {GProductNavigatorSpec{}};
  root.menus[0].menus[0].name = "l3";
  GProductNavigatorSpec copy = root;
  copy.menus[0].menus[0].name = "changed";
  EXPECT_EQ(root.menus[0].menus[0].name, "l3");
  EXPECT_EQ(MustDecode<GProductNavigatorSpec>(Encode(root)), root);
}

TEST(NavigationJson, ProxyRoutesAndConfigDocuments) {
  GProductProxySpec spec;
  spec.gproduct = "vorn";
  // The null comes first, so dropping it would move the real route to index 0.
  spec.proxies = {std::nullopt, Proxies{}};
  EXPECT_EQ(Encode(spec), R"({"proxies":[null,{"match":{"uri":{}},"rewrite":{},"destination":{}}],"gproduct":"vorn"})");
  EXPECT_EQ(MustDecode<GProductProxySpec>(Encode(spec)), spec);
  EXPECT_EQ(Encode(GProductProxyStatus{}), R"({"conditions":null})");

  // The members of "spec" are deliberately out of alphabetical order, "zeta" before "alpha" and
  // "b" before "a". A JSON type that sorts its keys would fail the comparison below.
  const std::string cfg =
      R"({"kind":"OmbrixConfig","apiVersion":"ombrix.io/v1alpha1","metadata":{"name":"c","creationTimestamp":null},)"
      R"("spec":{"zeta":1,"alpha":{"b":[true,null],"a":"x"}},"status":{"conditions":null}})";
  EXPECT_EQ(Encode(MustDecode<OmbrixConfig>(cfg)), cfg);
  // A missing "spec" comes back as an explicit null, so this input does not round trip to the same
  // text.
  EXPECT_EQ(Encode(MustDecode<OmbrixConfig>(R"({"metadata":{}})")),
            R"({"metadata":{"creationTimestamp":null},"spec":null,"status":{"conditions":null}})");
}

TEST(OmbrixScheme, RegistersEveryKindOfBothVersions) {
  kube::Scheme s;
  ASSERT_TRUE(AddToScheme(s).ok());
  ASSERT_TRUE(v1alpha2::AddToScheme(s).ok());
  // A repeated registration on the same scheme has to succeed.
  ASSERT_TRUE(AddToScheme(s).ok());
  for (const char* kind : {"FoldersAuthz", "FolderTree", "OmbrixConfig", "OmbrixPredefinedRole", "OmbrixRoles",
                           "GProductNavigator", "GProductProxy", "GProductResource", "GProductResourcePermissions",
                           "GProductVersion", "MembersRoles", "NavigatorCategory", "Workspace"}) {
    EXPECT_TRUE(s.Recognizes({"ombrix.io", "v1alpha1", kind})) << kind;
    // Each kind brings its list kind along, for example "WorkspaceList" for "Workspace".
    EXPECT_TRUE(s.Recognizes({"ombrix.io", "v1alpha1", std::string(kind) + "List"})) << kind;
  }
  // Exactly one entry, although the version was registered twice above.
  EXPECT_EQ(s.ObjectKinds<Workspace>(), (std::vector<kube::GroupVersionKind>{{"ombrix.io", "v1alpha1", "Workspace"}}));
  // Both versions use the kind name GProductResource, but they are separate C++ types, so each
  // maps to its own version only.
  EXPECT_EQ(s.ObjectKinds<v1alpha2::GProductResource>(),
            (std::vector<kube::GroupVersionKind>{{"ombrix.io", "v1alpha2", "GProductResource"}}));
  // The name is passed through as given: the singular "workspace" is accepted, though the resource
  // is "workspaces".
  EXPECT_EQ(Resource("workspace"), (kube::GroupResource{"ombrix.io", "workspace"}));
  EXPECT_EQ(v1alpha2::Resource("workspace"), (kube::GroupResource{"ombrix.io", "workspace"}));
}

}  // namespace
}  // namespace ombrix::api::crd::v1alpha1
