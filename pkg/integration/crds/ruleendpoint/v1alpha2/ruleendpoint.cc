/*
 * Returns the fixed identifiers of the KubeEdge RuleEndpoint type, with the same group and
 * version, v1, as Rule.
 */
#include "pkg/integration/crds/ruleendpoint/v1alpha2/ruleendpoint.h"

namespace vorn::integration::crds::ruleendpoint::v1alpha2 {

crds::GroupVersionResource GetRuleEndpointGVR() { return {"rules.kubeedge.io", "v1", "ruleendpoints"}; }
crds::GroupVersionKind GetRuleEndpointGVK() { return {"rules.kubeedge.io", "v1", "RuleEndpoint"}; }

}  // namespace vorn::integration::crds::ruleendpoint::v1alpha2
