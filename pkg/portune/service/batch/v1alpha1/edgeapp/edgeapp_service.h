// The EdgeApp service of vorn.io.api.batch.v1alpha1: reach asked of any of
// the caller's workspaces, previews of resources by the edge unit's KubeEdge
// version.
#pragma once

#include "batch/v1alpha1/edgeapplicationrequest.pb.h"
#include "core/v1alpha1/nodegroup.pb.h"
#include "pkg/integration/quarn/toleration.h"
#include "pkg/portune/biz/edgeapp/application/edgeapp_service.h"
#include "pkg/portune/biz/edgeapp/overridemanager/override_manager.h"
#include "pkg/portune/servicetable/service_table.h"

namespace vorn::portune::service::batch::v1alpha1 {

// Binds the shared edge-application service template to the v1alpha1 protobuf messages. The
// aliases give the template one set of names for its requests, responses and stored types, so its
// code can say M::EdgeApplication without knowing the version. Node groups come from the core
// package, the other messages from batch, and the last two aliases name types of the override
// manager. The struct holds no state and serves here only as a template argument. A name the
// template uses but this struct lacks is a compile error once the member that needs it is
// instantiated, so the names must stay in step with the template.
struct EdgeAppMessages {
  using EdgeApplication = ::vorn::io::api::batch::v1alpha1::EdgeApplication;
  using EdgeApplicationSpec = ::vorn::io::api::batch::v1alpha1::EdgeApplicationSpec;
  using Manifest = ::vorn::io::api::batch::v1alpha1::Manifest;
  using TargetNodeGroup = ::vorn::io::api::batch::v1alpha1::TargetNodeGroup;
  using WorkloadStatus = ::vorn::io::api::batch::v1alpha1::WorkloadStatus;
  using Overrider = ::vorn::io::api::batch::v1alpha1::Overrider;
  using ImageOverrider = ::vorn::io::api::batch::v1alpha1::ImageOverrider;
  using ImageConfiguration = ::vorn::io::api::batch::v1alpha1::ImageConfiguration;
  using OverriderConfiguration = ::vorn::io::api::batch::v1alpha1::OverriderConfiguration;
  using TargetNodeGroupInstance = ::vorn::io::api::batch::v1alpha1::TargetNodeGroupInstance;
  using CreateEdgeApplicationRequest = ::vorn::io::api::batch::v1alpha1::CreateEdgeApplicationRequest;
  using UpdateEdgeApplicationRequest = ::vorn::io::api::batch::v1alpha1::UpdateEdgeApplicationRequest;
  using GetEdgeApplicationRequest = ::vorn::io::api::batch::v1alpha1::GetEdgeApplicationRequest;
  using ListEdgeApplicationsRequest = ::vorn::io::api::batch::v1alpha1::ListEdgeApplicationsRequest;
  using ListEdgeApplicationsResponse = ::vorn::io::api::batch::v1alpha1::ListEdgeApplicationsResponse;
  using DeleteEdgeApplicationRequest = ::vorn::io::api::batch::v1alpha1::DeleteEdgeApplicationRequest;
  using VerifyEdgeApplicationImageRequest = ::vorn::io::api::batch::v1alpha1::VerifyEdgeApplicationImageRequest;
  using VerifyEdgeApplicationImageResponse = ::vorn::io::api::batch::v1alpha1::VerifyEdgeApplicationImageResponse;
  using GetEdgeAppCheckResultRequest = ::vorn::io::api::batch::v1alpha1::GetEdgeAppCheckResultRequest;
  using GetEdgeAppCheckResultResponse = ::vorn::io::api::batch::v1alpha1::GetEdgeAppCheckResultResponse;
  using GetEdgeAppOverrideFeaturesRequest = ::vorn::io::api::batch::v1alpha1::GetEdgeAppOverrideFeaturesRequest;
  using GetEdgeAppOverrideFeaturesResponse = ::vorn::io::api::batch::v1alpha1::GetEdgeAppOverrideFeaturesResponse;
  using ListTargetNodeGroupsRequest = ::vorn::io::api::batch::v1alpha1::ListTargetNodeGroupsRequest;
  using ListTargetNodeGroupsResponse = ::vorn::io::api::batch::v1alpha1::ListTargetNodeGroupsResponse;
  using DeployTargetNodeGroupRequest = ::vorn::io::api::batch::v1alpha1::DeployTargetNodeGroupRequest;
  using DeployTargetNodeGroupResponse = ::vorn::io::api::batch::v1alpha1::DeployTargetNodeGroupResponse;
  using GetTargetNodeGroupRequest = ::vorn::io::api::batch::v1alpha1::GetTargetNodeGroupRequest;
  using GetTargetNodeGroupResponse = ::vorn::io::api::batch::v1alpha1::GetTargetNodeGroupResponse;
  using UpdateTargetNodeGroupsRequest = ::vorn::io::api::batch::v1alpha1::UpdateTargetNodeGroupsRequest;
  using UpdateTargetNodeGroupsResponse = ::vorn::io::api::batch::v1alpha1::UpdateTargetNodeGroupsResponse;
  using DeleteTargetNodeGroupRequest = ::vorn::io::api::batch::v1alpha1::DeleteTargetNodeGroupRequest;
  using NodeGroup = ::vorn::io::api::core::v1alpha1::NodeGroup;
  using ListNodeGroupResponse = ::vorn::io::api::core::v1alpha1::ListNodeGroupResponse;
  using EngineApi = biz::edgeapp::overridemanager::V1alpha1Api;
  using Engine = biz::edgeapp::overridemanager::Engine;
  // Settled at compile time from the package name, so the string must be the package of the
  // messages above. The tests tell the versions apart by it: true stands for the v1alpha2 service
  // path, false for this one. They also expect different previews, as an override of cpu alone
  // keeps the template's memory request here from KubeEdge 1.20 on.
  static constexpr bool kWorkspaceScoped = servicetable::PackageChecksReach("vorn.io.api.batch.v1alpha1");

  // Lets the template add the toleration without knowing the toleration type of this version's pod
  // spec. The list is changed in place, and one that already holds the edge key does not grow:
  // preparing a manifest twice leaves a single edge toleration beside the caller's own.
  static void AddEdgeToleration(integration::quarn::Tolerations* tolerations) {
    integration::quarn::AddToleration(tolerations, biz::edgeapp::kEdgeTolerationKey);
  }
};

using EdgeApplicationService = biz::edgeapp::EdgeAppService<EdgeAppMessages>;

}  // namespace vorn::portune::service::batch::v1alpha1
