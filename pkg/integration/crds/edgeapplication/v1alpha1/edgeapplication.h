// Identifiers of the KubeEdge EdgeApplication resource.
#pragma once

#include "pkg/integration/crds/schema.h"

namespace vorn::integration::crds::edgeapplication::v1alpha1 {

crds::GroupVersionResource GetEdgeApplicationGVR();
crds::GroupVersionKind GetEdgeApplicationGVK();

}  // namespace vorn::integration::crds::edgeapplication::v1alpha1
