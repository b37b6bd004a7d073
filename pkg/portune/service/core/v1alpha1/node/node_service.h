// The Nodes service of vorn.io.api.core.v1alpha1: most requests are the
// container-management service's own; they name no workspace, so reach is
// asked about the caller's workspaces together.
#pragma once

#include "core/v1alpha1/node.pb.h"
#include "core/v1alpha1/nodegroup.pb.h"
#include "pkg/portune/biz/edgenode/node_service.h"
#include "quarn.io/api/core/v1alpha1/node.pb.h"
#include "pkg/portune/servicetable/service_table.h"

namespace vorn::portune::service::core::v1alpha1 {

namespace nodepb = ::vorn::io::api::core::v1alpha1;
namespace quarncore = ::quarn::io::api::core::v1alpha1;

struct NodeMessages {
  using ListNodesRequest = quarncore::ListNodesRequest;
  using GetNodeRequest = quarncore::GetNodeRequest;
  using CordonNodeRequest = nodepb::CordonNodeRequest;
  using DeleteNodeRequest = nodepb::DeleteNodeRequest;
  using UpdateNodeRequest = quarncore::UpdateNodeRequest;
  using GetNodeJSONRequest = quarncore::GetNodeJSONRequest;
  using GetFirstControlPlaneNodeIPRequest = nodepb::GetFirstControlPlaneNodeIPRequest;
  using GetFirstControlPlaneNodeIPResponse = nodepb::GetFirstControlPlaneNodeIPResponse;
  using NodeGroup = nodepb::NodeGroup;
  static constexpr bool kWorkspaceScoped = servicetable::PackageChecksReach("vorn.io.api.core.v1alpha1");
};

using NodeService = biz::edgenode::NodeService<NodeMessages>;

}  // namespace vorn::portune::service::core::v1alpha1
