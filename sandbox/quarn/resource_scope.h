// Whether a resource of a member cluster is cluster-scoped, as the cluster's
// discovery document says; custom-resource calls name no scope.
#pragma once

#include <string>

#include "sandbox/quarn/member_clusters.h"

namespace vorn::sandbox::quarn {

// False when the cluster does not list the resource or cannot be asked.
bool IsClusterScoped(const MemberClusters& clusters, const std::string& cluster, const KubeResource& r);

}  // namespace vorn::sandbox::quarn
