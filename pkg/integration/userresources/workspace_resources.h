// What the access model needs of the workspace SDK: the resources of one
// workspace that the caller named by the call's bearer token may see.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "pkg/domainobj/keys/call_context.h"

namespace vorn::integration::userresources {

// One bound resource. For "cluster" and "shared-cluster" the name is the
// cluster; for "cluster-namespace" the scope is the cluster and the name the
// namespace.
struct WorkspaceResource {
  std::string resource_type;
  std::string resource_scope;
  std::string resource_name;
};

class VisibleWorkspaceResources {
 public:
  virtual ~VisibleWorkspaceResources() = default;
  // Reads "authorization" from the call's metadata to name the caller.
  virtual absl::StatusOr<std::vector<WorkspaceResource>> ListVisibleWorkspaceResources(
      const domainobj::keys::CallContext& ctx, int64_t workspace_id, const std::vector<std::string>& resource_types) = 0;
};

}  // namespace vorn::integration::userresources
