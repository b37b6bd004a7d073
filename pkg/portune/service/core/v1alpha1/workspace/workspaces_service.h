// The Workspaces service of vorn.io.api.core.v1alpha1: the caller's grants come
// from the workspaces of the call's metadata.
#pragma once

#include "core/v1alpha1/workspaces.pb.h"
#include "google/protobuf/empty.pb.h"
#include "pkg/portune/biz/workspace/workspaces_service.h"

namespace vorn::portune::service::core::v1alpha1 {

namespace workspacepb = ::vorn::io::api::core::v1alpha1;

struct WorkspacesMessages {
  using ClusterListRequest = google::protobuf::Empty;
  using ClusterListResponse = workspacepb::WorkspacesClusterListResponse;
  using NamespaceListRequest = workspacepb::WorkspacesNamespaceListRequest;
  using NamespaceListResponse = workspacepb::WorkspacesNamespaceListResponse;
  using ListWorkspacesResponse = workspacepb::ListWorkspacesResponse;
};

using WorkspacesService = biz::workspace::WorkspacesService<WorkspacesMessages>;

}  // namespace vorn::portune::service::core::v1alpha1
