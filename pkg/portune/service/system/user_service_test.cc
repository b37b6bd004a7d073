// Permission codes of the caller in both versions of the user service.
#include "pkg/portune/service/system/user_service.h"

#include "pkg/domainobj/keys/testing/resolved_call.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/portune/service/system/permission_codes.h"
#include "pkg/portune/testing/fake_workspace_sdk.h"

namespace vorn::portune::service::system {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;
namespace v1 = ::vorn::io::api::system::v1alpha1::types;
namespace v2 = ::vorn::io::api::system::v1alpha2::types;
using Perms = portune::testing::FakeWorkspaceSDK::Perms;
using Metadata = std::vector<std::pair<std::string, std::string>>;

// The fixture also uses this value as a key into the fake's permission maps, so a request carrying
// another authorization finds no records there.
constexpr char kToken[] = "Bearer u";

// Resolution runs last, on a context that already holds every pair of md; a pair added afterwards
// would come too late for it.
domainobj::keys::CallContext Ctx(const Metadata& md) {
  domainobj::keys::CallContext ctx;
  for (const auto& [k, v] : md) ctx.metadata.Add(k, v);
  domainobj::keys::testing::ResolveFromIdentityKeys(ctx);
  return ctx;
}

// Each API version has its own PermissionCode enum, so the caller passes the descriptor matching
// resp. The numbers must be defined in that enum, because FindValueByNumber returns null for one
// that is not.
template <typename Resp>
std::vector<std::string> Names(const Resp& resp, const google::protobuf::EnumDescriptor& codes) {
  std::vector<std::string> out;
  for (int code : resp.permissions()) out.push_back(codes.FindValueByNumber(code)->name());
  return out;
}

TEST(PermissionsToCodes, RecordsGrantCodesByResourceAndAction) {
  struct Case {
    std::string name;
    std::vector<Perms> records;
    std::vector<std::string> codes;
  };
  // An empty codes list means the records grant nothing: "edgeunits" is not taken for "edgeunit",
  // and neither an unknown action nor the word "vorn" with every action yields a code. In the
  // router case "GET" still counts although "update" beside it matches nothing.
  const std::vector<Case> cases = {
      {"everything", {{"*", {"*"}}}, PermissionCodeNames()},
      {"every action of one resource",
       {{"edgeunit", {"*"}}},
       {"vorn_edgeunit_get", "vorn_edgeunit_create", "vorn_edgeunit_update", "vorn_edgeunit_delete"}},
      {"one action of every resource",
       {{"*", {"delete"}}},
       {"vorn_edgeunit_delete", "vorn_edgenode_delete", "vorn_edgerouter_delete", "vorn_edgeapp_delete",
        "vorn_edgedevice_delete", "vorn_edgenetwork_delete"}},
      {"case is ignored; the router has no update", {{"EDGEROUTER", {"GET", "update"}}}, {"vorn_edgerouter_get"}},
      {"records add up",
       {{"edgenode", {"get"}}, {"EdgeApp", {"Create"}}, {"edgenode", {"delete"}}},
       {"vorn_edgenode_get", "vorn_edgenode_delete", "vorn_edgeapp_create"}},
      {"unknown resource or action, or the product word", {{"edgeunits", {"get"}}, {"edgeunit", {"list"}}, {"vorn", {"*"}}}, {}},
      {"no records", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that each case starts from an empty set, whatever the case
    // before it left behind.
    std::set<std::string> codes;
    PermissionsToCodes(codes, c.records);
    EXPECT_THAT(codes, UnorderedElementsAreArray(c.codes));
  }
  // Six resources with four actions each would make 24 codes; the router's missing update leaves
  // 23. A new code has to change this number and the count in the administrator test.
  EXPECT_EQ(PermissionCodeNames().size(), 23u);
  // The first and last names pin the ends of the list, whose order matters because the
  // administrator's answer is compared with it element by element.
  EXPECT_EQ(PermissionCodeNames().front(), "vorn_edgeunit_get");
  EXPECT_EQ(PermissionCodeNames().back(), "vorn_edgenetwork_delete");
}

// One caller with platform permissions and five workspaces:
//   1 owns cluster c1, 2 shares c1, 3 holds namespace ns1 of c1,
//   4 owns c2, 5 holds nothing; each grants a code of its own.
class UserServiceTest : public ::testing::Test {
 protected:
  // Because the grants differ by workspace, the codes in an answer show which workspaces were
  // counted: edgeunit for 1, edgenode for 2, edgeapp for 3, edgedevice for 4 and edgenetwork for
  // 5.
  UserServiceTest() {
    using R = portune::testing::FakeWorkspaceSDK::Resource;
    auto res = [](int64_t ws, std::string type, std::string scope, std::string name) {
      R r;
      r.workspace_id = ws;
      r.resource_type = std::move(type);
      r.resource_scope = std::move(scope);
      r.resource_name = std::move(name);
      return r;
    };
    // The mixed case must still come out as vorn_edgerouter_get, the one code each
    // non-administrator answer for this token contains.
    sdk_->platform_perms[kToken] = {{"EdgeRouter", {"Get"}}};
    sdk_->resources[1] = {res(1, "cluster", "", "c1")};
    sdk_->resources[2] = {res(2, "shared-cluster", "", "c1")};
    sdk_->resources[3] = {res(3, "cluster-namespace", "c1", "ns1")};
    // Namespace ns1 exists under c2 as well as c1, so a filter that compared the namespace name
    // without its cluster would wrongly count workspace 4 for c1.
    sdk_->resources[4] = {res(4, "cluster", "", "c2"), res(4, "cluster-namespace", "c2", "ns1")};
    sdk_->workspace_perms[{kToken, 1}] = {{"edgeunit", {"get"}}};
    sdk_->workspace_perms[{kToken, 2}] = {{"edgenode", {"get"}}};
    sdk_->workspace_perms[{kToken, 3}] = {{"edgeapp", {"get"}}};
    sdk_->workspace_perms[{kToken, 4}] = {{"edgedevice", {"get"}}};
    sdk_->workspace_perms[{kToken, 5}] = {{"edgenetwork", {"get"}}};
    // Workspace 7 has permissions but no resources and appears in no workspaces-ids list; the v2
    // tests name it directly in the request.
    sdk_->workspace_perms[{kToken, 7}] = {{"edgenetwork", {"create"}}};
  }

  // Builds a fresh context and request per call, so nothing carries over between cases except what
  // the shared fake records. The empty defaults mean no filter by cluster or namespace.
  absl::StatusOr<v1::UserPermissionsResponse> V1(const Metadata& md, const std::string& cluster = "",
                                                 const std::string& ns = "") {
    auto ctx = Ctx(md);
    v1::UserPermissionsRequest req;
    req.set_cluster(cluster);
    // The generated setter ends in an underscore because namespace is a C++ keyword.
    req.set_namespace_(ns);
    v1::UserPermissionsResponse resp;
    if (absl::Status st = svc_->Permissions(ctx, req, resp); !st.ok()) return st;
    return resp;
  }
  // The v2 request carries a workspace instead of a cluster and namespace; passing 0 asks about
  // every workspace listed in the metadata.
  absl::StatusOr<v2::UserPermissionsResponse> V2(const Metadata& md, int32_t workspace_id) {
    auto ctx = Ctx(md);
    v2::UserPermissionsRequest req;
    req.set_workspaceid(workspace_id);
    v2::UserPermissionsResponse resp;
    if (absl::Status st = svc_->Permissions(ctx, req, resp); !st.ok()) return st;
    return resp;
  }

  // Must stay declared before svc_: members are initialized in declaration order, and svc_ is
  // built from this pointer. Both share one fake, so a test can change its failures between calls.
  std::shared_ptr<portune::testing::FakeWorkspaceSDK> sdk_ = std::make_shared<portune::testing::FakeWorkspaceSDK>();
  std::shared_ptr<UserService> svc_ = NewUserService(sdk_);
};

// No authorization is sent and no workspace holds c9, yet both versions answer in full, so the
// administrator check comes before the token check and the resource filter. The flag is accepted
// as "true" and as "True".
TEST_F(UserServiceTest, AdministratorGetsEveryCodeWithoutAsking) {
  auto v1 = V1({{"is-admin", "true"}, {"workspaces-ids", "1"}}, "c9", "ns9");
  ASSERT_TRUE(v1.ok()) << v1.status();
  EXPECT_TRUE(v1->admin());
  // The local variable v1 does not hide the namespace alias here, since a name before :: is looked
  // up only among namespaces, types and templates.
  EXPECT_THAT(Names(*v1, *v1::PermissionCode_descriptor()), ElementsAreArray(PermissionCodeNames()));
  auto v2 = V2({{"is-admin", "True"}}, 7);
  ASSERT_TRUE(v2.ok()) << v2.status();
  EXPECT_TRUE(v2->admin());
  EXPECT_EQ(v2->permissions_size(), 23);
  EXPECT_THAT(sdk_->Calls(), IsEmpty());
}

// Listing a workspace, or sending is-admin as "false", does not stand in for the token. The empty
// call list shows that the refusal happens before the SDK is asked anything.
TEST_F(UserServiceTest, CallerWithoutAuthorizationIsRefused) {
  for (const Metadata& md : {Metadata{}, Metadata{{"is-admin", "false"}, {"workspaces-ids", "1"}}}) {
    auto v1 = V1(md, "c1");
    EXPECT_EQ(v1.status().code(), absl::StatusCode::kInvalidArgument);
    EXPECT_EQ(v1.status().message(), "Authorization has not exists with context");
    EXPECT_EQ(V2(md, 1).status().code(), absl::StatusCode::kInvalidArgument);
  }
  EXPECT_THAT(sdk_->Calls(), IsEmpty());
}

TEST_F(UserServiceTest, V1CountsTheWorkspacesHoldingTheRequestedResource) {
  struct Case {
    std::string name;
    std::string workspaces_ids;
    std::string cluster, ns;
    std::vector<std::string> codes;
  };
  const std::string platform = "vorn_edgerouter_get";
  // With c1 and ns2, workspaces 1 and 2 count because they hold the whole cluster, while 3 drops
  // out because it holds only ns1. With "x,3," the unreadable and empty parts are dropped and 3
  // still counts. With ids "3,5" and no cluster, 5 adds nothing because it holds no resource.
  const std::vector<Case> cases = {
      {"cluster: owners, sharers and namespace holders", "1,2,3,4,5", "c1", "",
       {platform, "vorn_edgeunit_get", "vorn_edgenode_get", "vorn_edgeapp_get"}},
      {"cluster and namespace: its holders and those holding the cluster whole", "1,2,3,4,5", "c1", "ns1",
       {platform, "vorn_edgeunit_get", "vorn_edgenode_get", "vorn_edgeapp_get"}},
      {"a namespace granted to nobody: the cluster's whole holders", "1,2,3,4,5", "c1", "ns2",
       {platform, "vorn_edgeunit_get", "vorn_edgenode_get"}},
      {"a namespace without a cluster: every cluster held", "3,5", "", "ns1", {platform, "vorn_edgeapp_get"}},
      {"a namespace of another cluster", "1,2,3,4,5", "c2", "ns1", {platform, "vorn_edgedevice_get"}},
      {"blank namespace counts as none", "1,2,3,4,5", "c1", "  ",
       {platform, "vorn_edgeunit_get", "vorn_edgenode_get", "vorn_edgeapp_get"}},
      {"neither: every workspace holding anything", "1,2,3,4,5", "", "",
       {platform, "vorn_edgeunit_get", "vorn_edgenode_get", "vorn_edgeapp_get", "vorn_edgedevice_get"}},
      {"a cluster no workspace holds: platform codes still count", "1,2,3,4,5", "c9", "", {platform}},
      {"malformed ids are skipped", "x,3,", "c1", "", {platform, "vorn_edgeapp_get"}},
      {"no workspaces", "", "c1", "", {platform}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Metadata md = {{"authorization", kToken}};
    // The no-workspaces case leaves the entry out of the metadata altogether, rather than sending
    // it with an empty value.
    if (!c.workspaces_ids.empty()) md.emplace_back("workspaces-ids", c.workspaces_ids);
    auto resp = V1(md, c.cluster, c.ns);
    ASSERT_TRUE(resp.ok()) << resp.status();
    EXPECT_FALSE(resp->admin());
    EXPECT_THAT(Names(*resp, *v1::PermissionCode_descriptor()), UnorderedElementsAreArray(c.codes));
  }
}

// An unknown token is not an error for the permission lists: the fake returns no records, and the
// answer is an empty success.
TEST_F(UserServiceTest, CallerWithNothingGetsNoCodes) {
  auto resp = V1({{"authorization", "Bearer nobody"}});
  ASSERT_TRUE(resp.ok()) << resp.status();
  EXPECT_FALSE(resp->admin());
  EXPECT_EQ(resp->permissions_size(), 0);
  // With no workspaces-ids there is no workspace to ask about, so the platform list is the only
  // call.
  EXPECT_THAT(sdk_->Calls(), ElementsAre("ListPlatformRolePermissionsForCurrentUser"));
}

// Workspace 7 is not among the listed 1, 4 and 5, yet its code counts, and theirs do not, because
// the request names it.
TEST_F(UserServiceTest, V2CountsTheRequestedWorkspaceOrEveryListedOne) {
  const Metadata md = {{"authorization", kToken}, {"workspaces-ids", "1,4,5"}};
  auto one = V2(md, 7);
  ASSERT_TRUE(one.ok()) << one.status();
  EXPECT_THAT(Names(*one, *v2::PermissionCode_descriptor()),
              UnorderedElementsAreArray({"vorn_edgerouter_get", "vorn_edgenetwork_create"}));
  // The fake appends the workspace id to the method name, so this also proves that no listed
  // workspace was queried.
  EXPECT_THAT(sdk_->Calls(), ElementsAre("ListPlatformRolePermissionsForCurrentUser",
                                         "ListRolePermissionsByWorkspaceForCurrentUser 7"));

  // Without a workspace every listed one counts, with no resource filter.
  auto all = V2(md, 0);
  // Workspace 5 contributes vorn_edgenetwork_get although it holds no resource, unlike in v1,
  // where the resource filter leaves it out.
  ASSERT_TRUE(all.ok()) << all.status();
  EXPECT_THAT(Names(*all, *v2::PermissionCode_descriptor()),
              UnorderedElementsAreArray(
                  {"vorn_edgerouter_get", "vorn_edgeunit_get", "vorn_edgedevice_get", "vorn_edgenetwork_get"}));
  // rfind with position 0 matches only at the start of the string, so a result of 0 would mean a
  // call with this prefix. The list covers both requests made above.
  for (const std::string& call : sdk_->Calls()) EXPECT_NE(call.rfind("ListVisibleWorkspaceResources", 0), 0u) << call;
}

// Whatever code the SDK fails with, here Unavailable, the caller sees Internal, and the message
// keeps only the SDK's text after the name of the step.
TEST_F(UserServiceTest, SdkFailuresAnswerInternalNamingTheStep) {
  struct Case {
    std::string failing;
    std::string message;
  };
  // The rows follow the order of the steps: platform permissions, then the resource filter, then
  // each remaining workspace's permissions. Workspace 3 reaches the last step because it holds ns1
  // of c1.
  const std::vector<Case> cases = {
      {"ListPlatformRolePermissionsForCurrentUser", "failed to list platform user permissions, err: boom"},
      {"ListVisibleWorkspaceResources 2",
       "failed to filter workspaces ids with cluster 'c1' namespace 'ns1', err: failed to list visible workspace 2 "
       "resources: boom"},
      {"ListRolePermissionsByWorkspaceForCurrentUser 3", "failed to list user workspace 3 permissions, err: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    // Assigning the whole map drops the failure of the previous case, so exactly one step fails
    // each time.
    sdk_->failures = {{c.failing, absl::UnavailableError("boom")}};
    auto resp = V1({{"authorization", kToken}, {"workspaces-ids", "1,2,3"}}, "c1", "ns1");
    EXPECT_EQ(resp.status().code(), absl::StatusCode::kInternal);
    EXPECT_EQ(resp.status().message(), c.message);
  }
  sdk_->failures = {{"ListRolePermissionsByWorkspaceForCurrentUser 7", absl::UnavailableError("boom")}};
  auto v2 = V2({{"authorization", kToken}}, 7);
  EXPECT_EQ(v2.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(v2.status().message(), "failed to list user workspace 7 permissions, err: boom");
}

// A null SDK is accepted at construction and shows up only when a call first needs it. The token
// is required here, as without it the call would end earlier with InvalidArgument.
TEST(UserServiceWithoutSdk, AnswersInternal) {
  auto svc = NewUserService(nullptr);
  auto ctx = Ctx({{"authorization", kToken}});
  v1::UserPermissionsResponse resp;
  absl::Status st = svc->Permissions(ctx, v1::UserPermissionsRequest(), resp);
  EXPECT_EQ(st.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(st.message(), "failed to list platform user permissions, err: workspace sdk is not started");
}

}  // namespace
}  // namespace vorn::portune::service::system
