/*
 * Returns the fixed identifiers of the KubeEdge Rule type; the version is v1, unlike the
 * namespace's name.
 */
#include "pkg/integration/crds/rule/v1alpha2/rule.h"

namespace vorn::integration::crds::rule::v1alpha2 {

crds::GroupVersionResource GetRuleGVR() { return {"rules.kubeedge.io", "v1", "rules"}; }
crds::GroupVersionKind GetRuleGVK() { return {"rules.kubeedge.io", "v1", "Rule"}; }

}  // namespace vorn::integration::crds::rule::v1alpha2
