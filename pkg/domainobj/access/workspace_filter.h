// Which of a caller's workspaces count for a cluster and namespace: those
// whose resources reach them (the workspaces whose role permissions a
// caller holds there).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "pkg/domainobj/access/grants.h"

namespace vorn::domainobj::access {

// A resource as the workspace SDK lists it: bound to one workspace.
struct BoundResource {
  int64_t workspace_id = 0;
  WorkspaceResource resource;
};

// The ids of `ids`, in their order (none at 0 or below), whose workspace's
// resources reach the cluster and namespace: a cluster held whole reaches
// every namespace of it, one reached through namespaces only those; a
// namespace without a cluster is looked for in every cluster the workspace
// holds. Blank names name nothing; naming neither, every workspace that
// holds anything counts.
std::vector<int64_t> WorkspacesReaching(const std::vector<BoundResource>& resources, const std::vector<int64_t>& ids,
                                        std::string_view cluster, std::string_view namespace_name);

}  // namespace vorn::domainobj::access
