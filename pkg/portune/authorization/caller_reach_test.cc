/*
 * Checks the access engine's reach answers when its resources come through GatewayResourceSource.
 * Reach builds the call context by hand from a User, so no token is validated here, and puts one
 * question to CheckReach. The first test runs a table of clusters, namespaces and operations
 * against the grants of four workspaces in a fake SDK. The second hands in its own grants holder
 * and looks at what the check left in it.
 */
#include "pkg/portune/authorization/caller_reach.h"

#include <gtest/gtest.h>

#include "pkg/domainobj/keys/caller.h"
#include "pkg/portune/testing/fake_workspace_sdk.h"

namespace vorn::portune::authorization {
namespace {

using domainobj::access::Operation;
using domainobj::users::User;

// The engine's answer over the gateway's view of the SDK, for the caller
// the door resolved.
absl::Status Reach(WorkspaceSDK& sdk, const User& user, const std::string& cluster, const std::string& ns,
                   Operation op = Operation::kReadNamespaced,
                   std::shared_ptr<domainobj::keys::AccessModels> grants = nullptr) {
  domainobj::keys::CallContext ctx;
  ctx.metadata.Add(domainobj::keys::kAuthorization, "Bearer plain");
  // The identity shares the grants holder with the test that passed it, so what the check stores
  // there can still be read after this context is gone.
  ctx.identity = std::make_shared<const ::vorn::domainobj::keys::CallIdentity>(std::make_shared<const domainobj::keys::Caller>(domainobj::keys::Caller{
      .authorization = "Bearer plain",
      .admin = user.IsAdmin(),
      .platform_role = user.IsPlatformRole(),
      .workspace_ids = user.GetWorkspaceIDs()}), std::nullopt, std::move(grants));
  GatewayResourceSource source(sdk);
  return domainobj::access::CheckReach(ctx, source, {.cluster = cluster, .namespace_name = ns, .op = op});
}

TEST(CallerReachTest, WholeSharedAndNamespaceGrants) {
  auto fake = std::make_shared<portune::testing::FakeWorkspaceSDK>();
  fake->SetResources(1, {{"whole", "", "cluster"}});
  fake->SetResources(2, {{"lent", "", "shared-cluster"}, {"ns1", "split", "cluster-namespace"}});
  // Held whole in one workspace, one namespace granted in another.
  fake->SetResources(3, {{"ns1", "mixed", "cluster-namespace"}});
  // For mixed/ns2 this whole grant has to count although workspace 3 grants ns1 alone; an answer
  // settled on workspace 3 would refuse it.
  fake->SetResources(4, {{"mixed", "", "cluster"}});
  const auto view = portune::testing::GatewayView(fake);
  WorkspaceSDK& sdk = *view;
  const User plain(false, false, {1, 2, 3, 4});

  // Refusals are compared in full, so a change to the engine's wording has to be made here too.
  // Reach sets no workspace in its question, hence "in 0 workspace".
  struct Case {
    std::string cluster, namespace_name;
    std::string refusal;  // "" when reached
    Operation op = Operation::kReadNamespaced;
  };
  // The split cluster is held through ns1 alone: naming no namespace passes as a namespaced read
  // and as a cluster-wide list, but is refused as a cluster-scoped write.
  for (const Case& c : std::vector<Case>{
           {"whole", "", ""},
           {"whole", "default", ""},
           {"lent", "any", ""},
           {"split", "", ""},
           {"split", "ns1", ""},
           {"split", "ns2", "cannot to access the ns2 namespace in split clsuter"},
           {"mixed", "ns2", ""},
           {"elsewhere", "", "cannot to access the elsewhere cluster in 0 workspace"},
           {"elsewhere", "ns1", "cannot to access the elsewhere cluster in 0 workspace"},
           // A scope names a cluster, never the namespace's name.
           {"ns1", "", "cannot to access the ns1 cluster in 0 workspace"},
           {"", "ns9", ""},
           // Cluster-scoped writes need the cluster held whole or shared.
           {"whole", "", "", Operation::kWriteClusterScoped},
           {"lent", "", "", Operation::kWriteClusterScoped},
           {"mixed", "", "", Operation::kWriteClusterScoped},
           {"split", "", "cannot to access the split cluster in 0 workspace", Operation::kWriteClusterScoped},
           {"split", "", "", Operation::kListClusterWide},
       }) {
    SCOPED_TRACE(c.cluster + "/" + c.namespace_name);
    const absl::Status st = Reach(sdk, plain, c.cluster, c.namespace_name, c.op);
    if (c.refusal.empty()) {
      EXPECT_TRUE(st.ok()) << st;
    } else {
      EXPECT_EQ(st.code(), absl::StatusCode::kPermissionDenied);
      EXPECT_EQ(st.message(), c.refusal);
    }
  }
  // A platform role reaches everything; no workspace reaches nothing.
  EXPECT_TRUE(Reach(sdk, User(false, true, {}), "elsewhere", "x", Operation::kWriteClusterScoped).ok());
  EXPECT_EQ(Reach(sdk, User(false, false, {}), "whole", "").code(), absl::StatusCode::kPermissionDenied);
}

TEST(CallerReachTest, TheGrantsBuiltForTheCheckAreKeptForTheCall) {
  auto fake = std::make_shared<portune::testing::FakeWorkspaceSDK>();
  fake->SetResources(1, {{"whole", "", "cluster"}});
  const auto view = portune::testing::GatewayView(fake);
  auto grants = std::make_shared<domainobj::keys::AccessModels>();
  ASSERT_TRUE(Reach(*view, User(false, false, {1}), "whole", "default", Operation::kWriteNamespaced, grants).ok());
  bool rebuilt = false;
  // Key 0 matches the workspace the question left unset. The builder returns null, so if nothing
  // had been kept, both the flag and the null check below would show it.
  auto kept = grants->GetOrBuild(0, [&]() -> absl::StatusOr<domainobj::keys::AccessModels::Model> {
    rebuilt = true;
    return nullptr;
  });
  ASSERT_TRUE(kept.ok());
  EXPECT_FALSE(rebuilt);
  EXPECT_NE(*kept, nullptr);
}

}  // namespace
}  // namespace vorn::portune::authorization
