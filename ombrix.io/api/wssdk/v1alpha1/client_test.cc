// The workspace SDK against global-management resources seeded in the
// sandbox Kubernetes API server.
#include "ombrix.io/api/wssdk/v1alpha1/client.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "ombrix.io/api/utils/sdk_error.h"
#include "ombrix.io/api/utils/testing/signed_tokens.h"
#include "pkg/kubeclient/client/config.h"
#include "sandbox/kube/api_server.h"
#include "sandbox/kube/seed.h"
#include "test/support/silent_peer.h"

namespace ombrix::api::wssdk::v1alpha1 {
namespace {

namespace kube = vorn::kubeclient;
namespace sb = vorn::sandbox::kube;
using nlohmann::json;
using namespace std::chrono_literals;

// Builds one custom resource as the server stores it. An empty namespace leaves the namespace key
// out, and a JSON null spec or status leaves that section out. Passing json::object() instead of
// null writes the section as an empty object, which is how the seeds below give a workspace a
// status with no members and no resources.
json Object(const std::string& kind, const std::string& name, const std::string& ns, json spec, json status) {
  json o = {{"apiVersion", "ombrix.io/v1alpha1"}, {"kind", kind}, {"metadata", {{"name", name}}}};
  if (!ns.empty()) o["metadata"]["namespace"] = ns;
  if (!spec.is_null()) o["spec"] = std::move(spec);
  if (!status.is_null()) o["status"] = std::move(status);
  return o;
}

// Makes one entry of an OmbrixRoles status. The permissions must be a JSON array: a braced list of
// strings, even of one string, becomes one.
json Role(const std::string& name, const std::string& scope, const std::string& type, json permissions) {
  return {{"name", name}, {"authScope", scope}, {"type", type}, {"permissions", std::move(permissions)}};
}

// Makes one entry of a Workspace status's resources, fixed to the product the tests' client is
// built for and with an empty quota. The scope matters for types that live inside another object,
// such as namespace "ns1" in cluster "c2".
json Resource(const std::string& type, const std::string& name, const std::string& scope = "") {
  return {{"gproduct", "vorn"}, {"resourceType", type}, {"resourceScope", scope}, {"resourceName", name},
          {"quotaHard", ""}};
}

// Makes one entry of a Workspace status's authz list. These keys are in snake case, while the
// members of a MembersRoles object use memberType and memberName, so this helper does not fit
// there.
json Authz(const std::string& type, const std::string& name, json roles) {
  return {{"member_type", type}, {"member_name", name}, {"roles", std::move(roles)}};
}

// One API server serves the whole suite, while each test builds its own client and has its own
// signing keys. Tests that write to the server must therefore put it back: others compare against
// the exact workspace list {3, 7, 12}.
class ClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = sb::ApiServer::Start({});
    ASSERT_TRUE(started.ok()) << started.status();
    // Ownership passes to the raw static pointer here, and TearDownTestSuite deletes it.
    server_ = started->release();
    // The kinds are registered before any object is seeded, with the same traits that the typed
    // client code uses to describe them.
    server_->RegisterEverywhere(sb::ResourceType::FromInfo(kube::ResourceTraits<crd::Workspace>::kInfo));
    server_->RegisterEverywhere(sb::ResourceType::FromInfo(kube::ResourceTraits<crd::OmbrixRoles>::kInfo));
    server_->RegisterEverywhere(sb::ResourceType::FromInfo(kube::ResourceTraits<crd::MembersRoles>::kInfo));
    server_->RegisterEverywhere(
        sb::ResourceType::FromInfo(kube::ResourceTraits<crd::GProductResourcePermissions>::kInfo));
    auto& m = server_->Management();
    // The grants that the expectations are worked out from: root is Admin everywhere, group
    // auditors is platform-viewer everywhere, group devs is ws-viewer in 7, and ann and bob hold
    // one role each in 3. Workspace 12 has neither members nor resources, so it is visible through
    // a platform role alone. The workspace whose name is not a number must not show up in any list
    // of ids.
    const std::vector<json> seeds = {
        Object("OmbrixRoles", "ombrix-roles", "ombrix-system", json::object(),
               {{"roles",
                 {Role("Admin", "platform", "internal", {"*.*.*"}),
                  Role("ws-viewer", "workspace", "internal", {"ombrix.workspace.get", "vorn.edgeunit.get"}),
                  Role("ws-vorn-only", "workspace", "custom", {"vorn.edgeunit.list"}),
                  Role("platform-viewer", "platform", "custom", {"ombrix.workspace.get", "vorn.node.list"}),
                  // Only "*" is special in a role's permission text.
                  Role("patterned", "workspace", "custom", {"vorn.(edgeunit|node).get", "ombrix.workspace.*"})}}}),
        // A role of the same name elsewhere: resolved the same way every time
        // (namespace, then name; the later one wins).
        Object("OmbrixRoles", "extra", "aaa", json::object(),
               {{"roles", {Role("ws-viewer", "workspace", "internal", {"vorn.node.delete"})}}}),
        Object("MembersRoles", "members", "", json::object(),
               {{"members",
                 {{{"memberType", "user"}, {"memberName", "root"}, {"roles", {"Admin"}}},
                  {{"memberType", "group"}, {"memberName", "auditors"}, {"roles", {"platform-viewer"}}}}}}),
        Object("Workspace", "7", "", {{"alias", "seven"}},
               {{"authz", {Authz("group", "devs", {"ws-viewer"})}},
                {"resources",
                 {Resource("cluster", "c1"), Resource("shared-cluster", "c1"),
                  Resource("cluster-namespace", "ns1", "c2"), Resource("mesh", "m1")}}}),
        Object("Workspace", "3", "", {{"alias", "three"}},
               {{"authz", {Authz("user", "ann", {"ws-vorn-only"}), Authz("user", "bob", {"patterned"})}},
                {"resources", {Resource("cluster", "c3")}}}),
        Object("Workspace", "12", "", {{"alias", "twelve"}}, json::object()),
        Object("Workspace", "not-a-number", "", {{"alias", "x"}}, json::object()),
        Object("GProductResourcePermissions", "vorn", "",
               {{"gproduct", "vorn"},
                {"authScopes", {{{"scope", "workspace"}, {"resourcePermissions", {{{"resourceType", "edgeunit"}}}}}}}},
               json::object()),
    };
    // Seeding stops at the first object that fails and prints it.
    for (const auto& s : seeds) ASSERT_TRUE(sb::SeedObject(m, s).ok()) << s.dump();
  }
  static void TearDownTestSuite() {
    server_->Stop();
    delete server_;
  }

  // Returns a client that is configured but not started, so that a test can query it before Start.
  // The default host matters to remote operations only; the cached ones are answered without it. A
  // zero call_timeout leaves a remote call bounded by its caller's deadline alone.
  std::unique_ptr<Client> NewClient(const std::string& host = "127.0.0.1:1",
                                    std::chrono::milliseconds call_timeout = {}) {
    auto config = kube::ConfigFromKubeconfig(server_->Kubeconfig());
    EXPECT_TRUE(config.ok());
    auto clientset = ombrix::api::crd::clientset::Clientset::NewForConfig(*config);
    EXPECT_TRUE(clientset.ok());
    ClientOptions options;
    // The client trusts this test's keys and no others, so a token signed by another SignedTokens
    // must be refused.
    options.verifier = tokens_.Verifier();
    options.call_timeout = call_timeout;
    auto c = std::make_unique<Client>(*clientset, "vorn", 30s, DefaultResourceTypes(), options);
    c->ChangeHost(host);
    return c;
  }
  // Puts the given text into the authorization metadata unchecked, so that bad tokens can be sent
  // too. ctx.caller stays unset, which makes the client read the identity from the token.
  Context As(const std::string& authorization) const {
    Context ctx;
    ctx.metadata.push_back({"authorization", authorization});
    return ctx;
  }
  Context User(const std::string& name, json groups = json()) const { return As(tokens_.User(name, groups)); }

  static sb::ApiServer* server_;
  utils::testing::SignedTokens tokens_;
};
sb::ApiServer* ClientTest::server_ = nullptr;

// A failed call gives {-1}, which equals none of the expected lists, not even the empty one, so an
// error cannot pass for "no workspaces". The order of the answer is kept and is therefore part of
// each comparison.
std::vector<int64_t> Ids(const absl::StatusOr<std::vector<Workspace>>& ws) {
  std::vector<int64_t> ids;
  if (!ws.ok()) return {-1};
  for (const auto& w : *ws) ids.push_back(w.workspace_id);
  return ids;
}

TEST_F(ClientTest, RefusesEveryCachedOperationBeforeStartAndAfterStop) {
  auto c = NewClient();
  // Root may do everything once the client serves, so a refusal here comes from the client's state
  // and not from a missing permission.
  const Context ctx = User("root");
  auto not_started = [](const absl::Status& s) { return utils::Is(s, utils::ClientNotStartedErr); };
  EXPECT_TRUE(not_started(c->ListVisibleWorkspaces(ctx).status()));
  EXPECT_TRUE(not_started(c->VerifyWorkspacePermission(ctx, 7, "vorn.edgeunit.get").status()));
  EXPECT_TRUE(not_started(c->UpdateQuotaCheck(ctx, "c1", "cluster", "", 7, std::nullopt).status()));
  EXPECT_NE(std::string(c->ListRoles(ctx, "", "").status().message()).find("sdk has not been started"),
            std::string::npos);
  // Nothing read while not serving may be kept.
  EXPECT_FALSE(c->CurrentAnswersVersion().has_value());
  ASSERT_TRUE(c->Start().ok());
  EXPECT_TRUE(c->ListVisibleWorkspaces(ctx).ok());
  EXPECT_TRUE(c->CurrentAnswersVersion().has_value());
  ASSERT_TRUE(c->Stop().ok());
  EXPECT_FALSE(c->CurrentAnswersVersion().has_value());
  // The same context worked a moment ago, so Stop alone explains this refusal, although the caches
  // had been filled.
  EXPECT_TRUE(not_started(c->ListVisibleWorkspaces(ctx).status()));
  EXPECT_TRUE(not_started(c->GetWorkspaceById(ctx, 7).status()));
}

// The API service stopped: it takes the connection and never answers.
TEST_F(ClientTest, RemoteOperationsEndAtTheCallTimeoutWhenTheServiceNeverAnswers) {
  vorn::testsupport::SilentPeer peer;
  ASSERT_TRUE(peer.ok());
  auto c = NewClient(peer.Address(), 300ms);
  // Start succeeds although the peer is silent: the caches fill from the Kubernetes API server,
  // and the peer stands in for the remote service alone.
  ASSERT_TRUE(c->Start().ok());
  // Zero sets no deadline, so the 300ms call timeout ends the call. With 100ms the caller's
  // deadline comes first, and with 60000ms the call timeout does again. The sooner of the two must
  // win in both directions.
  for (auto own : {0ms, 100ms, 60000ms}) {
    Context ctx = User("root");
    if (own.count() > 0) ctx.deadline = std::chrono::system_clock::now() + own;
    const auto start = std::chrono::steady_clock::now();
    const absl::Status st = c->BindResourceToWorkspace(ctx, 7, "c9", ResourceType("cluster"), "");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(st.code(), absl::StatusCode::kDeadlineExceeded) << own.count() << ": " << st;
    // The caller's deadline is fixed on the system clock before the steady clock is read, so the
    // measured time can fall slightly short. The 5ms of slack allows 95ms and 295ms.
    EXPECT_GE(took, (own == 100ms ? 100ms : 300ms) - 5ms) << own.count();
    // Generous for a slow machine, yet still below the 60s deadline of the third case, so waiting
    // for that deadline would fail here.
    EXPECT_LT(took, 30s) << own.count();
  }
  ASSERT_TRUE(c->Stop().ok());
}

TEST_F(ClientTest, AnswersFromTheSyncedCachesAsSoonAsStartReturns) {
  auto c = NewClient();
  // No wait or retry follows, so Start must not return before the seeded objects are in the
  // caches.
  ASSERT_TRUE(c->Start().ok());

  // Workspaces through a group's workspace role; every workspace, in order,
  // through a platform role with a workspace-scoped permission.
  EXPECT_EQ(Ids(c->ListVisibleWorkspaces(User("carol", {"devs"}))), (std::vector<int64_t>{7}));
  EXPECT_EQ(Ids(c->ListVisibleWorkspaces(User("root"))), (std::vector<int64_t>{3, 7, 12}));
  // Dave has no role of his own. Group auditors gives him platform-viewer, whose
  // "ombrix.workspace.get" is workspace-scoped and so opens all three.
  EXPECT_EQ(Ids(c->ListVisibleWorkspaces(User("dave", {"auditors"}))), (std::vector<int64_t>{3, 7, 12}));
  // Permissions of the product alone are not workspace-scoped.
  EXPECT_EQ(Ids(c->ListVisibleWorkspaces(User("ann"))), (std::vector<int64_t>{}));
  EXPECT_EQ(Ids(c->ListVisibleWorkspaces(User("nobody"))), (std::vector<int64_t>{}));
  // The role's "*" stands for one part; everything else is literal.
  EXPECT_EQ(Ids(c->ListVisibleWorkspaces(User("bob"))), (std::vector<int64_t>{3}));

  struct Check {
    std::string who;
    json groups;
    int64_t ws;
    std::string permission;
    bool want;
  };
  // Carol's grant comes from devs, which is listed in 7 but not in 3. Two roles are called
  // "ws-viewer": namespace "aaa" sorts before "ombrix-system", so the latter's permissions hold
  // and "vorn.node.delete" is lost. Bob's "vorn.(edgeunit|node).get" is compared as plain text and
  // so does not match "vorn.edgeunit.get", while his "ombrix.workspace.*" matches "delete" but not
  // an empty third part.
  const std::vector<Check> checks = {
      {"carol", {"devs"}, 7, "vorn.edgeunit.get", true},
      {"carol", {"devs"}, 3, "vorn.edgeunit.get", false},
      {"carol", {"devs"}, 7, "vorn.node.delete", false},  // the other "ws-viewer" lost
      {"root", json(), 12, "vorn.anything.delete", true},
      {"root", json(), 99, "vorn.anything.delete", false},  // an unknown workspace
      {"ann", json(), 3, "vorn.edgeunit.list", true},
      {"bob", json(), 3, "vorn.edgeunit.get", false},
      {"bob", json(), 3, "ombrix.workspace.delete", true},
      {"bob", json(), 3, "ombrix.workspace.", false},
  };
  for (const auto& k : checks) {
    auto got = c->VerifyWorkspacePermission(User(k.who, k.groups), k.ws, k.permission);
    ASSERT_TRUE(got.ok()) << got.status();
    EXPECT_EQ(*got, k.want) << k.who << " " << k.ws << " " << k.permission;
  }
  // A wildcard may stand in a role but not in a question: even root, whose role matches
  // everything, gets an error instead of an answer.
  auto star = c->VerifyWorkspacePermission(User("root"), 7, "vorn.*.get");
  EXPECT_EQ(std::string(star.status().message()),
            "SDK error: code: 3, message: permission cannot contain *. must like A.B.C");

  auto clusters = c->ListVisibleClustersByWorkspace(User("carol", {"devs"}), 7);
  ASSERT_TRUE(clusters.ok());
  // Workspace 7 holds "c1" both as a cluster and as a shared cluster. Each gives an entry, so the
  // name appears twice.
  EXPECT_EQ(*clusters, (std::vector<Cluster>{{"c1"}, {"c1"}}));
  auto namespaces = c->ListVisibleWorkspaceResources(User("carol", {"devs"}), 7, {"cluster-namespace", "mesh"});
  ASSERT_TRUE(namespaces.ok());
  // The workspace also has a "mesh" resource and that type is asked for, yet it is not returned.
  ASSERT_EQ(namespaces->size(), 1u);
  EXPECT_EQ((*namespaces)[0].resource_name, "ns1");
  EXPECT_EQ((*namespaces)[0].resource_scope, "c2");
  // The alias is taken from the workspace's spec; the seeded resource entry carries none.
  EXPECT_EQ((*namespaces)[0].workspace_alias, "seven");
  // With no types given, this operation finds nothing and succeeds, even for a context that names
  // no caller.
  auto none = c->ListVisibleWorkspaceResources(Context{}, 7, {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  // Here an empty type list means any type, the opposite of the call above. Three of the four
  // seeded resources come back: the two "c1" entries and "ns1".
  auto all_of_7 = c->ListWorkspaceResources(Context{}, 7, {});
  ASSERT_TRUE(all_of_7.ok());
  EXPECT_EQ(all_of_7->size(), 3u);

  auto roles = c->ListGlobalRolesForCurrentUser(User("root", {"auditors"}));
  ASSERT_TRUE(roles.ok());
  // The user's own role comes first, then the one from the group.
  EXPECT_EQ(*roles, (std::vector<std::string>{"Admin", "platform-viewer"}));
  EXPECT_TRUE(*c->VerifyGlobalRolePermission(User("root"), "vorn.edgeunit.delete"));
  // Carol does hold this permission in workspace 7, but a role granted inside a workspace is not a
  // global one.
  EXPECT_FALSE(*c->VerifyGlobalRolePermission(User("carol", {"devs"}), "vorn.edgeunit.get"));

  auto in_ws = c->ListRolePermissionsByWorkspaceForCurrentUser(User("carol", {"devs"}), 7);
  ASSERT_TRUE(in_ws.ok());
  // Of the two permissions in ws-viewer, the one of product "ombrix" is left out, because the
  // client answers for "vorn".
  EXPECT_EQ(*in_ws, (std::vector<Perms>{{"edgeunit", {"get"}}}));
  auto admin_in_ws = c->ListRolePermissionsByWorkspaceForCurrentUser(User("root"), 7);
  ASSERT_TRUE(admin_in_ws.ok());
  // Admin's "*.*.*" is passed on as wildcards and not expanded into the known types and actions.
  EXPECT_EQ(*admin_in_ws, (std::vector<Perms>{{"*", {"*"}}}));
  // A platform role counts in a workspace only for types the product scopes there.
  auto platform_in_ws = c->ListRolePermissionsByWorkspaceForCurrentUser(User("dave", {"auditors"}), 7);
  // The product permission in platform-viewer is for "node", while the seeded workspace scope
  // lists just "edgeunit", so nothing remains.
  ASSERT_TRUE(platform_in_ws.ok());
  EXPECT_TRUE(platform_in_ws->empty());

  auto members = c->ListWorkspaceUsersByPermission(Context{}, 7, "vorn.edgeunit.get");
  ASSERT_TRUE(members.ok());
  // Group devs qualifies through its role in the workspace and root through a platform role.
  // Auditors is missing because platform-viewer lacks this permission. Groups are reported as
  // groups, not resolved to their users.
  EXPECT_EQ(*members, (std::vector<Member>{{"devs", "group"}, {"root", "user"}}));
  auto ws = c->GetWorkspaceById(Context{}, 7);
  // Two levels are checked: the call must succeed, and the workspace must have been found.
  ASSERT_TRUE(ws.ok() && ws->has_value());
  EXPECT_EQ((*ws)->alias, "seven");
  auto role = c->GetRolePermissionsByRole(Context{}, "ws-viewer");
  ASSERT_TRUE(role.ok());
  EXPECT_EQ(role->perms, (std::vector<Perms>{{"edgeunit", {"get"}}}));
  // A role seeded with type "internal" is reported as "system".
  EXPECT_EQ(role->role_type, RoleType("system"));
}

TEST_F(ClientTest, ReadsTheCallerOnlyFromAVerifiedToken) {
  auto c = NewClient();
  ASSERT_TRUE(c->Start().ok());
  // A second key set signs a well-formed token for an existing administrator, so the key is the
  // only thing wrong with it.
  utils::testing::SignedTokens stranger;
  // Each case fails for one reason. The expired token is signed with the right keys, but its
  // expiry of 1000 seconds after the epoch lies in 1970.
  const std::vector<std::pair<std::string, Context>> refused = {
      {"unknown key", As(stranger.User("root"))},
      {"expired", As(tokens_.Bearer({{"sub", "1"}, {"preferred_username", "root"}, {"exp", 1000}}))},
      {"tampered", [&] {
         std::string t = tokens_.User("carol", {"devs"});
         // Swapping between 'A' and 'B' guarantees that the character really changes. The last
         // character is avoided because in base64url some of its bits can be unused, and a change
         // there might decode to the same bytes.
         t[t.size() - 3] = t[t.size() - 3] == 'A' ? 'B' : 'A';
         return As(t);
       }()},
  };
  for (const auto& [what, ctx] : refused) {
    auto got = c->ListVisibleWorkspaces(ctx);
    EXPECT_EQ(got.status().code(), absl::StatusCode::kUnauthenticated) << what;
    EXPECT_EQ(std::string(got.status().message()).rfind("invalid token: ", 0), 0u) << what << got.status();
  }
  // Metadata without a token and no metadata at all are told apart by different errors.
  Context no_token;
  no_token.metadata.push_back({"x-real-ip", "10.0.0.1"});
  EXPECT_TRUE(utils::Is(c->ListVisibleWorkspaces(no_token).status(), utils::ErrorTokenNotFound));
  EXPECT_TRUE(utils::Is(c->ListVisibleWorkspaces(Context{}).status(), utils::MetadataNotExits));
  auto caller = c->CurrentCaller(User("carol", json{"devs", "ops"}));
  ASSERT_TRUE(caller.ok());
  EXPECT_EQ(caller->username, "carol");
  // Both groups arrive, in the order in which the token lists them.
  EXPECT_EQ(caller->groups, (std::vector<std::string>{"devs", "ops"}));
}

TEST_F(ClientTest, TakesTheCallerItsDoorRead) {
  auto c = NewClient();
  ASSERT_TRUE(c->Start().ok());
  // Keys the client does not hold: only a door that verified the token
  // can name its caller.
  utils::testing::SignedTokens door_keys;
  const std::string token = door_keys.User("carol", {"devs"});
  Context verified = As(token);
  // The context now carries a token this client would refuse together with a ready caller. Each
  // success below therefore shows that the caller was used and the token was not verified again.
  verified.caller = std::make_shared<const Caller>(Caller{.id = "carol-id", .username = "carol", .groups = {"devs"}});
  EXPECT_EQ(Ids(c->ListVisibleWorkspaces(verified)), (std::vector<int64_t>{7}));
  auto caller = c->CurrentCaller(verified);
  ASSERT_TRUE(caller.ok()) << caller.status();
  // This id was given in the Caller alone, so it shows where the answer came from.
  EXPECT_EQ(caller->id, "carol-id");
  EXPECT_EQ(caller->username, "carol");
  EXPECT_EQ(caller->groups, (std::vector<std::string>{"devs"}));
  auto granted = c->VerifyWorkspacePermission(verified, 7, "vorn.edgeunit.get");
  ASSERT_TRUE(granted.ok()) << granted.status();
  EXPECT_TRUE(*granted);
  auto roles = c->ListGlobalRolesForCurrentUser(verified);
  ASSERT_TRUE(roles.ok()) << roles.status();
  // Carol has no platform role, so the list is empty; what counts is that the call succeeded.
  EXPECT_TRUE(roles->empty());
  // Without the door's caller the client verifies as ever.
  const Context unread = As(token);
  EXPECT_EQ(c->ListVisibleWorkspaces(unread).status().code(), absl::StatusCode::kUnauthenticated);
  EXPECT_EQ(c->CurrentCaller(unread).status().code(), absl::StatusCode::kUnauthenticated);
}

TEST_F(ClientTest, FollowsChangesOfTheResources) {
  auto c = NewClient();
  ASSERT_TRUE(c->Start().ok());
  // The handler may run on a different thread from the test's, so both sides take this lock before
  // touching events.
  std::mutex mu;
  std::vector<Events> events;
  ASSERT_TRUE(c->RegisterDeltaResourceWithoutMemberHandler(Context{}, [&](const Context&, Events ev) {
                 std::lock_guard lock(mu);
                 events.push_back(std::move(ev));
               }).ok());
  auto& m = server_->Management();
  const auto type = m.Find("ombrix.io", "v1alpha1", "workspaces");
  ASSERT_TRUE(type.has_value());
  ASSERT_TRUE(sb::SeedObject(m, Object("Workspace", "40", "", {{"alias", "forty"}},
                                       {{"authz", {Authz("group", "devs", {"ws-viewer"})}},
                                        {"resources", {Resource("cluster", "c40")}}}))
                  .ok());
  // A write reaches the caches through a watch, some time after the server accepts it, so the test
  // polls: up to 2000 tries 5ms apart, about 10 seconds of sleep. A timeout shows as a failed
  // expectation afterwards.
  bool seen = false;
  for (int i = 0; i < 2000 && !seen; ++i) {
    auto ids = Ids(c->ListVisibleWorkspaces(User("carol", {"devs"})));
    seen = ids == std::vector<int64_t>{7, 40};
    if (!seen) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(seen);
  // Waited for separately, since a changed query answer does not by itself show that the handler
  // has run. The search looks for "c40" among all added resources and makes no demand on how many
  // events arrive or how they are grouped.
  bool reported = false;
  for (int i = 0; i < 2000 && !reported; ++i) {
    {
      std::lock_guard lock(mu);
      for (const auto& ev : events) {
        for (const auto& r : ev.added) reported = reported || r.resource_name == "c40";
      }
    }
    if (!reported) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(reported);
  (void)m.Delete(*type, "", "40", {});
  // Waiting for {7} checks that deletions are followed too, and confirms that the shared server is
  // back to its seeded workspaces.
  bool gone = false;
  for (int i = 0; i < 2000 && !gone; ++i) {
    gone = Ids(c->ListVisibleWorkspaces(User("carol", {"devs"}))) == std::vector<int64_t>{7};
    if (!gone) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(gone);
}


// Answers a caller's next query from what it was just answered only while
// nothing it was read from has changed: a changed role in a workspace or a
// new global role shows at once, for the same caller on the same thread.
TEST_F(ClientTest, AnswersAgainAsSoonAsAWorkspaceOrGlobalRoleChanges) {
  auto c = NewClient();
  ASSERT_TRUE(c->Start().ok());
  auto& m = server_->Management();
  const auto workspaces = m.Find("ombrix.io", "v1alpha1", "workspaces");
  const auto members = m.Find("ombrix.io", "v1alpha1", "membersroleses");
  ASSERT_TRUE(workspaces.has_value() && members.has_value());
  // Erin appears in none of the seeds, so whatever she can see comes from this test's own writes.
  const Context erin = User("erin");
  // Polls for roughly 10 seconds and returns whether the condition ever held.
  auto until = [&](const std::function<bool()>& seen) {
    for (int i = 0; i < 2000; ++i) {
      if (seen()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  };
  // An error counts as "not granted", so waiting for a grant carries on through failed calls.
  auto may_get = [&] {
    auto granted = c->VerifyWorkspacePermission(erin, 41, "vorn.edgeunit.get");
    return granted.ok() && *granted;
  };
  // A failed call yields the name "error", which keeps it apart from an empty answer.
  auto clusters = [&] {
    std::vector<std::string> names;
    auto found = c->ListVisibleWorkspaceResources(erin, 41, {"cluster"});
    if (!found.ok()) return std::vector<std::string>{"error"};
    for (const auto& r : *found) names.push_back(r.resource_name);
    return names;
  };

  ASSERT_TRUE(sb::SeedObject(m, Object("Workspace", "41", "", {{"alias", "forty-one"}},
                                       {{"authz", {Authz("user", "erin", {"ws-viewer"})}},
                                        {"resources", {Resource("cluster", "c41")}}}))
                  .ok());
  ASSERT_TRUE(until(may_get));
  // Taken once the grant is visible, as the point to compare with after the role changes.
  const std::optional<AnswersVersion> granted_at = c->CurrentAnswersVersion();
  EXPECT_EQ(clusters(), (std::vector<std::string>{"c41"}));
  EXPECT_EQ(Ids(c->ListVisibleWorkspaces(erin)), (std::vector<int64_t>{41}));

  // Erin's role there gives no workspace permission any more.
  const std::string demoted = R"({"status":{"authz":[{"member_type":"user","member_name":"erin","roles":["ws-vorn-only"]}]}})";
  // A merge patch replaces an array as a whole, so this single entry takes the place of the old
  // one. The resources are not mentioned and stay, so "c41" disappears from the answers below
  // through the lost permission alone.
  ASSERT_TRUE(m.Patch(*workspaces, "", "41", "application/merge-patch+json", demoted, true).code == 200);
  ASSERT_TRUE(until([&] { return !may_get(); }));
  // Anyone who keeps answers under a version relies on this: a changed answer must come with a
  // changed version.
  EXPECT_NE(c->CurrentAnswersVersion(), granted_at);
  // Asked once, without polling: after one query has shown the demotion, the others must not still
  // give the earlier answer.
  EXPECT_EQ(clusters(), (std::vector<std::string>{}));
  EXPECT_EQ(Ids(c->ListVisibleWorkspaces(erin)), (std::vector<int64_t>{}));

  // A global role that holds every permission opens every workspace.
  const std::string promoted =
      R"({"status":{"members":[{"memberType":"user","memberName":"root","roles":["Admin"]},)"
      R"({"memberType":"group","memberName":"auditors","roles":["platform-viewer"]},)"
      R"({"memberType":"user","memberName":"erin","roles":["Admin"]}]}})";
  // The patch replaces the whole members array, so it repeats root and auditors; leaving them out
  // would take their roles away.
  ASSERT_TRUE(m.Patch(*members, "", "members", "application/merge-patch+json", promoted, true).code == 200);
  ASSERT_TRUE(until(may_get));
  EXPECT_EQ(clusters(), (std::vector<std::string>{"c41"}));
  // Admin opens 3, 7 and 12, where erin has no entry, as well as 41, where her own role is not
  // enough.
  EXPECT_EQ(Ids(c->ListVisibleWorkspaces(erin)), (std::vector<int64_t>{3, 7, 12, 41}));

  // The seeded member list again, without erin, so that the shared server ends as it began.
  const std::string restored =
      R"({"status":{"members":[{"memberType":"user","memberName":"root","roles":["Admin"]},)"
      R"({"memberType":"group","memberName":"auditors","roles":["platform-viewer"]}]}})";
  ASSERT_TRUE(m.Patch(*members, "", "members", "application/merge-patch+json", restored, true).code == 200);
  (void)m.Delete(*workspaces, "", "41", {});
  // Both changes must arrive. Were only the workspace gone, Admin would still list {3, 7, 12}; an
  // empty list shows that the global role is gone too. A failed listing gives {-1} and so does not
  // count as empty.
  EXPECT_TRUE(until([&] { return Ids(c->ListVisibleWorkspaces(erin)).empty() && !may_get(); }));
}

}  // namespace
}  // namespace ombrix::api::wssdk::v1alpha1
