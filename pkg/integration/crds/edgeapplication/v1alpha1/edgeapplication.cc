/*
 * Names the KubeEdge EdgeApplication type both ways: by plural resource, as API paths need it, and
 * by kind, as objects carry it.
 */
#include "pkg/integration/crds/edgeapplication/v1alpha1/edgeapplication.h"

namespace vorn::integration::crds::edgeapplication::v1alpha1 {

crds::GroupVersionResource GetEdgeApplicationGVR() { return {"apps.kubeedge.io", "v1alpha1", "edgeapplications"}; }
crds::GroupVersionKind GetEdgeApplicationGVK() { return {"apps.kubeedge.io", "v1alpha1", "EdgeApplication"}; }

}  // namespace vorn::integration::crds::edgeapplication::v1alpha1
