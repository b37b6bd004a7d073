// What the access engine needs of the workspace SDK, in the services' terms:
// the resources of one workspace that the caller named by the call's bearer
// token may see.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "pkg/domainobj/access/reach.h"
#include "pkg/domainobj/keys/call_context.h"

namespace vorn::integration::userresources {

using domainobj::access::kResourceTypeCluster;
using domainobj::access::kResourceTypeClusterNamespace;
using domainobj::access::kResourceTypeSharedCluster;

// The resource types asked of the SDK, in this order.
const std::vector<std::string>& AccessResourceTypes();

// One bound resource. For "cluster" and "shared-cluster" the name is the
// cluster; for "cluster-namespace" the scope is the cluster and the name the
// namespace.
struct WorkspaceResource {
  std::string resource_type;
  std::string resource_scope;
  std::string resource_name;
};

class VisibleWorkspaceResources : public domainobj::access::ResourceSource {
 public:
  // Reads "authorization" from the call's metadata to name the caller.
  virtual absl::StatusOr<std::vector<WorkspaceResource>> ListVisibleWorkspaceResources(
      const domainobj::keys::CallContext& ctx, int64_t workspace_id, const std::vector<std::string>& resource_types) = 0;

  // The engine's ask: the access types, in their order.
  absl::StatusOr<std::vector<domainobj::access::WorkspaceResource>> ListWorkspaceResources(
      const domainobj::keys::CallContext& ctx, int64_t workspace_id) final;
};

}  // namespace vorn::integration::userresources
