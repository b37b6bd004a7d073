// The workspace-scoped Workspaces service of vorn.io.api.core.v1alpha2: the
// grants are those of the request's workspace.
#pragma once

#include "core/v1alpha2/workspace/workspaces.pb.h"
#include "pkg/portune/biz/workspace/workspaces_service.h"

namespace vorn::portune::service::core::v1alpha2 {

namespace workspacepb = ::vorn::io::api::core::v1alpha2::workspace;

struct WorkspacesMessages {
  using ClusterListRequest = workspacepb::WorkspacesClusterListRequest;
  using ClusterListResponse = workspacepb::WorkspacesClusterListResponse;
  using NamespaceListRequest = workspacepb::WorkspacesNamespaceListRequest;
  using NamespaceListResponse = workspacepb::WorkspacesNamespaceListResponse;
  using ListWorkspacesResponse = workspacepb::ListWorkspacesResponse;
};

using WorkspacesService = biz::workspace::WorkspacesService<WorkspacesMessages>;

}  // namespace vorn::portune::service::core::v1alpha2
