/*
 * Checks the reach rules against a fake workspace SDK, and the package names that decide which
 * services check reach themselves. Both tests run tables of cases: the first gives one user four
 * workspaces with different grants and compares refusals by code and text, the second compares a
 * yes or no for each package.
 */
#include "pkg/portune/grpcgateway/middleware/authz/caller_reach.h"

#include <gtest/gtest.h>

#include "pkg/portune/testing/fake_workspace_sdk.h"

namespace vorn::portune::grpcgateway::middleware::authz {
namespace {

using domainobj::users::User;

TEST(CallerReachTest, WholeSharedAndNamespaceGrants) {
  auto fake = std::make_shared<portune::testing::FakeWorkspaceSDK>();
  // Each entry reads name, scope, type. A cluster has an empty scope; a namespace grant carries
  // its cluster there, so {"ns1", "split", ...} is namespace ns1 of cluster split.
  fake->SetResources(1, {{"whole", "", "cluster"}});
  fake->SetResources(2, {{"lent", "", "shared-cluster"}, {"ns1", "split", "cluster-namespace"}});
  // Held whole in one workspace, one namespace granted in another.
  fake->SetResources(3, {{"ns1", "mixed", "cluster-namespace"}});
  fake->SetResources(4, {{"mixed", "", "cluster"}});
  const auto view = portune::testing::GatewayView(fake);
  // Refers into the object view owns, so view has to stay alive for the whole test.
  WorkspaceSDK& sdk = *view;
  // Neither administrator nor platform role, so each result below comes from the four workspaces
  // alone.
  const User plain(false, false, {1, 2, 3, 4});

  struct Case {
    std::string cluster, namespace_name;
    std::string refusal;  // "" when reached
  };
  // One granted namespace is enough to reach "split" itself, but not its ns2. "mixed" with ns2
  // passes because workspace 4 holds the cluster whole, although workspace 3 grants only ns1 of
  // it.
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
       }) {
    SCOPED_TRACE(c.cluster + "/" + c.namespace_name);
    const absl::Status st = VerifyUserReach(sdk, "Bearer plain", plain, c.cluster, c.namespace_name);
    if (c.refusal.empty()) {
      EXPECT_TRUE(st.ok()) << st;
    } else {
      EXPECT_EQ(st.code(), absl::StatusCode::kPermissionDenied);
      // The text is compared word for word, so a change of the access model's wording has to be
      // made in this table too.
      EXPECT_EQ(st.message(), c.refusal);
    }
  }
  // A platform role reaches everything; no workspace reaches nothing.
  EXPECT_TRUE(VerifyUserReach(sdk, "Bearer p", User(false, true, {}), "elsewhere", "x").ok());
  // Cluster "whole" is reached by the plain user above; here the same request fails because this
  // user belongs to no workspace.
  EXPECT_EQ(VerifyUserReach(sdk, "Bearer n", User(false, false, {}), "whole", "").code(),
            absl::StatusCode::kPermissionDenied);
}

TEST(CallerReachTest, OnlyWorkspaceScopedVersionsCheckReachThemselves) {
  struct Case {
    const char* package;
    bool services_check;
  };
  // The two system packages are false whatever their version. The last two have no dot, so no
  // group can be read from them, and even "v1beta2" gives false.
  for (const Case& c : {Case{"vorn.io.api.core.v1alpha1", false}, Case{"vorn.io.api.batch.v1alpha1", false},
                        Case{"vorn.io.api.core.v1beta1", false}, Case{"vorn.io.api.system.v1alpha1", false},
                        Case{"vorn.io.api.system.v1alpha2", false}, Case{"vorn.io.api.core.v1alpha2", true},
                        Case{"vorn.io.api.batch.v1alpha2", true}, Case{"vorn.io.api.core.v1beta2", true},
                        Case{"v1beta2", false}, Case{"", false}}) {
    EXPECT_EQ(ServicesCheckReach(c.package), c.services_check) << c.package;
  }
}

}  // namespace
}  // namespace vorn::portune::grpcgateway::middleware::authz
