/*
 * Seeds Kubernetes objects into a sandbox member cluster and asks AvailableHelper about them
 * through the quarn clients. The table covers the missing and not-ready outcomes for both workload
 * kinds, and the last test covers a listing that fails.
 */
#include "pkg/integration/quarn/available_helper.h"

#include <string>

#include <gtest/gtest.h>

#include "pkg/integration/quarn/testing/sandbox_member.h"
#include "sandbox/kube/seed.h"

namespace vorn::integration::quarn {
namespace {

using testing::SandboxMember;

// The status repeats the replica count from the spec, because the check compares ready replicas
// with the status count.
nlohmann::json Deployment(const std::string& name, int replicas, int ready) {
  return {{"apiVersion", "apps/v1"},
          {"kind", "Deployment"},
          {"metadata", {{"name", name}, {"namespace", "kubeedge"}}},
          {"spec", {{"replicas", replicas}}},
          {"status", {{"replicas", replicas}, {"readyReplicas", ready}, {"availableReplicas", ready}}}};
}

// Needs no spec: the check reads only these two status counts.
nlohmann::json DaemonSet(const std::string& name, int desired, int available) {
  return {{"apiVersion", "apps/v1"},
          {"kind", "DaemonSet"},
          {"metadata", {{"name", name}, {"namespace", "kubeedge"}}},
          {"status", {{"desiredNumberScheduled", desired}, {"numberAvailable", available}}}};
}

TEST(AvailableHelperTest, DeploymentsThenDaemonSets) {
  struct Case {
    std::string name;
    std::vector<nlohmann::json> objects;
    std::string want;  // empty: available
  };
  // In "all up", cloudcore has 1 of 2 replicas ready and still passes, since the helper below does
  // not require all of them. The same shortfall on cm, which does, fails in "required replicas
  // short".
  const Case cases[] = {
      {"all up", {Deployment("cloudcore", 2, 1), Deployment("cm", 1, 1), DaemonSet("ipt", 2, 2)}, ""},
      {"missing deployment", {Deployment("cm", 1, 1), DaemonSet("ipt", 2, 2)}, "not found deployment 'cloudcore'"},
      {"no ready replica", {Deployment("cloudcore", 1, 0), Deployment("cm", 1, 1), DaemonSet("ipt", 2, 2)},
       "the deployment 'cloudcore' not available, status is '"},
      {"required replicas short", {Deployment("cloudcore", 1, 1), Deployment("cm", 2, 1), DaemonSet("ipt", 2, 2)},
       "the deployment 'cm' not available, status is '"},
      {"missing daemon set", {Deployment("cloudcore", 1, 1), Deployment("cm", 1, 1)}, "not found daemonset 'ipt'"},
      {"daemon set short", {Deployment("cloudcore", 1, 1), Deployment("cm", 1, 1), DaemonSet("ipt", 2, 1)},
       "the daemonset 'ipt' not available, status is '"},
  };
  for (const Case& c : cases) {
    // A fresh member for each case, so objects seeded for one cannot satisfy the next.
    SandboxMember member;
    ASSERT_TRUE(member.Start().ok());
    for (const auto& o : c.objects) ASSERT_TRUE(sandbox::kube::SeedObject(member.Member(), o).ok()) << o;
    // The flag beside each name is replicas_required: false for cloudcore, true for cm and ipt.
    AvailableHelper helper{{{"cloudcore", false}, {"cm", true}}, {{"ipt", true}}, member.Clients().apps_client};
    absl::Status got = helper.Available({}, SandboxMember::kCluster, "kubeedge");
    if (c.want.empty()) {
      EXPECT_TRUE(got.ok()) << c.name << ": " << got;
    } else {
      // Only the start is compared, which leaves the state name after the last quote open.
      EXPECT_EQ(std::string(got.message()).substr(0, c.want.size()), c.want) << c.name << ": " << got;
    }
  }
}

TEST(AvailableHelperTest, ListFailureNamesClusterAndNamespace) {
  SandboxMember member;
  ASSERT_TRUE(member.Start().ok());
  // Nothing is seeded: the injected error ends the check before any component is looked up.
  member.Quarn().Journal().Inject({.method = "Apps/ListDeployments", .code = grpc::StatusCode::INTERNAL, .message = "x"});
  AvailableHelper helper{{{"cloudcore", false}}, {}, member.Clients().apps_client};
  EXPECT_EQ(helper.Available({}, SandboxMember::kCluster, "kubeedge").message(),
            "failed to list deployment components by cluster 'edge-1' namespace 'kubeedge': rpc error: code = Internal "
            "desc = x");
}

}  // namespace
}  // namespace vorn::integration::quarn
