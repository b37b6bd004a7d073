/*
 * Returns the fixed identifiers of the KubeEdge NodeGroup type, which shares group and version
 * with EdgeApplication.
 */
#include "pkg/integration/crds/nodegroup/v1alpha1/nodegroup.h"

namespace vorn::integration::crds::nodegroup::v1alpha1 {

crds::GroupVersionResource GetNodeGroupGVR() { return {"apps.kubeedge.io", "v1alpha1", "nodegroups"}; }
crds::GroupVersionKind GetNodeGroupGVK() { return {"apps.kubeedge.io", "v1alpha1", "NodeGroup"}; }

}  // namespace vorn::integration::crds::nodegroup::v1alpha1
