// The workspace-scoped NodeGroups service of vorn.io.api.core.v1alpha2.
#pragma once

#include "core/v1alpha2/nodegroup/nodegroup.pb.h"
#include "pkg/portune/biz/nodegroup/nodegroup_service.h"
#include "pkg/portune/servicetable/service_table.h"

namespace vorn::portune::service::core::v1alpha2 {

namespace nodegrouppb = ::vorn::io::api::core::v1alpha2::nodegroup;

// Message types for the shared NodeGroupService template. The group list is the only operation
// with a response type of its own here; the filter request asks for nodes by group and has no
// response alias beside it.
struct NodeGroupMessages {
  using NodeGroup = nodegrouppb::NodeGroup;
  using ListNodeGroupRequest = nodegrouppb::ListNodeGroupRequest;
  using ListNodeGroupResponse = nodegrouppb::ListNodeGroupResponse;
  using GetNodeGroupRequest = nodegrouppb::GetNodeGroupRequest;
  using CreateNodeGroupRequest = nodegrouppb::CreateNodeGroupRequest;
  using UpdateNodeGroupRequest = nodegrouppb::UpdateNodeGroupRequest;
  using ListFilterNodesByNodeGroupRequest = nodegrouppb::ListFilterNodesByNodeGroupRequest;
  // Looks up the service's package, so the messages' trailing nodegroup part is left out.
  static constexpr bool kWorkspaceScoped = servicetable::PackageChecksReach("vorn.io.api.core.v1alpha2");
};

using NodeGroupService = biz::nodegroup::NodeGroupService<NodeGroupMessages>;

}  // namespace vorn::portune::service::core::v1alpha2
