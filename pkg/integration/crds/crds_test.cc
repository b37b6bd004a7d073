/*
 * Compares the group, version, resource and kind returned by the identifier getters with literals
 * spelled out here, and checks the apiVersion string built from each kind. A changed identifier
 * therefore has to be changed here too.
 */
#include <gtest/gtest.h>

#include "pkg/integration/crds/edgeapplication/v1alpha1/edgeapplication.h"
#include "pkg/integration/crds/nodegroup/v1alpha1/nodegroup.h"
#include "pkg/integration/crds/nodetask/v1alpha1/nodetask.h"
#include "pkg/integration/crds/rule/v1alpha2/rule.h"
#include "pkg/integration/crds/ruleendpoint/v1alpha2/ruleendpoint.h"

namespace vorn::integration::crds {
namespace {

// One side of a case, either what the getters return or what is expected.
struct Ids {
  GroupVersionResource gvr;
  GroupVersionKind gvk;
  std::string api_version;
};

TEST(KubeEdgeIdentifiers, GroupsVersionsResourcesAndKinds) {
  // The getter side leaves api_version empty because the loop derives it from the returned kind:
  // apps.kubeedge.io and v1alpha1 must give apps.kubeedge.io/v1alpha1. The rule cases expect v1,
  // although their getters live in a v1alpha2 namespace.
  const std::vector<std::pair<Ids, Ids>> cases = {
      {{edgeapplication::v1alpha1::GetEdgeApplicationGVR(), edgeapplication::v1alpha1::GetEdgeApplicationGVK(), ""},
       {{"apps.kubeedge.io", "v1alpha1", "edgeapplications"}, {"apps.kubeedge.io", "v1alpha1", "EdgeApplication"},
        "apps.kubeedge.io/v1alpha1"}},
      {{nodegroup::v1alpha1::GetNodeGroupGVR(), nodegroup::v1alpha1::GetNodeGroupGVK(), ""},
       {{"apps.kubeedge.io", "v1alpha1", "nodegroups"}, {"apps.kubeedge.io", "v1alpha1", "NodeGroup"},
        "apps.kubeedge.io/v1alpha1"}},
      {{nodetask::v1alpha1::GetImagePrePullJobGVR(), nodetask::v1alpha1::GetImagePrePullJobGVK(), ""},
       {{"operations.kubeedge.io", "v1alpha1", "imageprepulljobs"},
        {"operations.kubeedge.io", "v1alpha1", "ImagePrePullJob"}, "operations.kubeedge.io/v1alpha1"}},
      {{nodetask::v1alpha1::GetNodeUpgradeJobGVR(), nodetask::v1alpha1::GetNodeUpgradeJobGVK(), ""},
       {{"operations.kubeedge.io", "v1alpha1", "nodeupgradejobs"},
        {"operations.kubeedge.io", "v1alpha1", "NodeUpgradeJob"}, "operations.kubeedge.io/v1alpha1"}},
      {{rule::v1alpha2::GetRuleGVR(), rule::v1alpha2::GetRuleGVK(), ""},
       {{"rules.kubeedge.io", "v1", "rules"}, {"rules.kubeedge.io", "v1", "Rule"}, "rules.kubeedge.io/v1"}},
      {{ruleendpoint::v1alpha2::GetRuleEndpointGVR(), ruleendpoint::v1alpha2::GetRuleEndpointGVK(), ""},
       {{"rules.kubeedge.io", "v1", "ruleendpoints"}, {"rules.kubeedge.io", "v1", "RuleEndpoint"},
        "rules.kubeedge.io/v1"}},
  };
  for (const auto& [got, want] : cases) {
    // Adds the kind to failure messages, since the cases share the same expectation lines.
    SCOPED_TRACE(want.gvk.kind);
    EXPECT_EQ(got.gvr, want.gvr);
    // The defaulted operator== compares group, version and kind together.
    EXPECT_EQ(got.gvk, want.gvk);
    EXPECT_EQ(got.gvk.APIVersion(), want.api_version);
  }
}

}  // namespace
}  // namespace vorn::integration::crds
