/*
 * Returns the fixed identifiers of two KubeEdge job types; a job's resource and kind must agree on
 * group and version, or paths and objects would name different APIs.
 */
#include "pkg/integration/crds/nodetask/v1alpha1/nodetask.h"

namespace vorn::integration::crds::nodetask::v1alpha1 {

crds::GroupVersionResource GetImagePrePullJobGVR() { return {"operations.kubeedge.io", "v1alpha1", "imageprepulljobs"}; }
crds::GroupVersionKind GetImagePrePullJobGVK() { return {"operations.kubeedge.io", "v1alpha1", "ImagePrePullJob"}; }
crds::GroupVersionResource GetNodeUpgradeJobGVR() { return {"operations.kubeedge.io", "v1alpha1", "nodeupgradejobs"}; }
crds::GroupVersionKind GetNodeUpgradeJobGVK() { return {"operations.kubeedge.io", "v1alpha1", "NodeUpgradeJob"}; }

}  // namespace vorn::integration::crds::nodetask::v1alpha1
