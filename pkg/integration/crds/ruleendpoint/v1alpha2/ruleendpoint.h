// Identifiers of the KubeEdge RuleEndpoint resource.
#pragma once

#include "pkg/integration/crds/schema.h"

namespace vorn::integration::crds::ruleendpoint::v1alpha2 {

crds::GroupVersionResource GetRuleEndpointGVR();
crds::GroupVersionKind GetRuleEndpointGVK();

}  // namespace vorn::integration::crds::ruleendpoint::v1alpha2
