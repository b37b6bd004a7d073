// Identifiers of the KubeEdge NodeGroup resource.
#pragma once

#include "pkg/integration/crds/schema.h"

namespace vorn::integration::crds::nodegroup::v1alpha1 {

crds::GroupVersionResource GetNodeGroupGVR();
crds::GroupVersionKind GetNodeGroupGVK();

}  // namespace vorn::integration::crds::nodegroup::v1alpha1
