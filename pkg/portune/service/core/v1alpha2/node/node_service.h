// The workspace-scoped Nodes service of vorn.io.api.core.v1alpha2: every call
// first asks whether the request's workspace reaches the cluster.
#pragma once

#include "core/v1alpha2/node/node.pb.h"
#include "core/v1alpha2/nodegroup/nodegroup.pb.h"
#include "pkg/portune/biz/edgenode/node_service.h"
#include "pkg/portune/servicetable/service_table.h"

namespace vorn::portune::service::core::v1alpha2 {

namespace nodepb = ::vorn::io::api::core::v1alpha2::node;

// Fills the same aliases as the v1alpha1 struct, but with requests of this product's own node
// package. NodeGroup is the exception: it comes from the nodegroup package and is the same type
// that NodeGroupMessages names in this version.
struct NodeMessages {
  using ListNodesRequest = nodepb::ListNodesRequest;
  using GetNodeRequest = nodepb::GetNodeRequest;
  using CordonNodeRequest = nodepb::CordonNodeRequest;
  using DeleteNodeRequest = nodepb::DeleteNodeRequest;
  using UpdateNodeRequest = nodepb::UpdateNodeRequest;
  using GetNodeJSONRequest = nodepb::GetNodeJSONRequest;
  using GetFirstControlPlaneNodeIPRequest = nodepb::GetFirstControlPlaneNodeIPRequest;
  using GetFirstControlPlaneNodeIPResponse = nodepb::GetFirstControlPlaneNodeIPResponse;
  using NodeGroup = ::vorn::io::api::core::v1alpha2::nodegroup::NodeGroup;
  // A compile-time constant, so the shared node template can choose between the caller's
  // workspaces together and the request's own workspace.
  static constexpr bool kWorkspaceScoped = servicetable::PackageChecksReach("vorn.io.api.core.v1alpha2");
};

using NodeService = biz::edgenode::NodeService<NodeMessages>;

}  // namespace vorn::portune::service::core::v1alpha2
