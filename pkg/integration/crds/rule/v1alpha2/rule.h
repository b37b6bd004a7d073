// Identifiers of the KubeEdge Rule resource.
#pragma once

#include "pkg/integration/crds/schema.h"

namespace vorn::integration::crds::rule::v1alpha2 {

crds::GroupVersionResource GetRuleGVR();
crds::GroupVersionKind GetRuleGVK();

}  // namespace vorn::integration::crds::rule::v1alpha2
