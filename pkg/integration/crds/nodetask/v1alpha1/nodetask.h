// Identifiers of the KubeEdge ImagePrePullJob/NodeUpgradeJob resources.
#pragma once

#include "pkg/integration/crds/schema.h"

namespace vorn::integration::crds::nodetask::v1alpha1 {

crds::GroupVersionResource GetImagePrePullJobGVR();
crds::GroupVersionKind GetImagePrePullJobGVK();
crds::GroupVersionResource GetNodeUpgradeJobGVR();
crds::GroupVersionKind GetNodeUpgradeJobGVK();

}  // namespace vorn::integration::crds::nodetask::v1alpha1
