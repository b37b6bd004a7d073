// The EdgeApp service of vorn.io.api.batch.v1alpha2: every call first checks
// that the caller's workspace reaches the cluster and namespace; previews
// replace resources whatever the KubeEdge version.
#pragma once

#include "batch/v1alpha2/edgeapp/edgeapprequest.pb.h"
#include "core/v1alpha2/nodegroup/nodegroup.pb.h"
#include "pkg/portune/biz/edgeapp/application/edgeapp_service.h"
#include "pkg/portune/biz/edgeapp/overridemanager/override_manager.h"
#include "pkg/portune/service/batch/v1alpha2/edgeapp/tolerationmanager/toleration.h"
#include "pkg/portune/servicetable/service_table.h"

namespace vorn::portune::service::batch::v1alpha2 {

// Compile-time binding of the shared edge application service to v1alpha2: the template is
// instantiated with this struct and takes its request, response and model types from it. There is
// no per-object state. Most of the aliases come from the batch edgeapp package, but NodeGroup and
// ListNodeGroupResponse come from the core nodegroup package, so a version change touches two
// proto packages. EngineApi and Engine have to name the same version as the messages, because the
// engine works on the override messages that these requests carry.
struct EdgeAppMessages {
  using EdgeApplication = ::vorn::io::api::batch::v1alpha2::edgeapp::EdgeApplication;
  using EdgeApplicationSpec = ::vorn::io::api::batch::v1alpha2::edgeapp::EdgeApplicationSpec;
  using Manifest = ::vorn::io::api::batch::v1alpha2::edgeapp::Manifest;
  using TargetNodeGroup = ::vorn::io::api::batch::v1alpha2::edgeapp::TargetNodeGroup;
  using WorkloadStatus = ::vorn::io::api::batch::v1alpha2::edgeapp::WorkloadStatus;
  using Overrider = ::vorn::io::api::batch::v1alpha2::edgeapp::Overrider;
  using ImageOverrider = ::vorn::io::api::batch::v1alpha2::edgeapp::ImageOverrider;
  using ImageConfiguration = ::vorn::io::api::batch::v1alpha2::edgeapp::ImageConfiguration;
  using OverriderConfiguration = ::vorn::io::api::batch::v1alpha2::edgeapp::OverriderConfiguration;
  using TargetNodeGroupInstance = ::vorn::io::api::batch::v1alpha2::edgeapp::TargetNodeGroupInstance;
  using CreateEdgeApplicationRequest = ::vorn::io::api::batch::v1alpha2::edgeapp::CreateEdgeApplicationRequest;
  using UpdateEdgeApplicationRequest = ::vorn::io::api::batch::v1alpha2::edgeapp::UpdateEdgeApplicationRequest;
  using GetEdgeApplicationRequest = ::vorn::io::api::batch::v1alpha2::edgeapp::GetEdgeApplicationRequest;
  using ListEdgeApplicationsRequest = ::vorn::io::api::batch::v1alpha2::edgeapp::ListEdgeApplicationsRequest;
  using ListEdgeApplicationsResponse = ::vorn::io::api::batch::v1alpha2::edgeapp::ListEdgeApplicationsResponse;
  using DeleteEdgeApplicationRequest = ::vorn::io::api::batch::v1alpha2::edgeapp::DeleteEdgeApplicationRequest;
  using VerifyEdgeApplicationImageRequest = ::vorn::io::api::batch::v1alpha2::edgeapp::VerifyEdgeApplicationImageRequest;
  using VerifyEdgeApplicationImageResponse = ::vorn::io::api::batch::v1alpha2::edgeapp::VerifyEdgeApplicationImageResponse;
  using GetEdgeAppCheckResultRequest = ::vorn::io::api::batch::v1alpha2::edgeapp::GetEdgeAppCheckResultRequest;
  using GetEdgeAppCheckResultResponse = ::vorn::io::api::batch::v1alpha2::edgeapp::GetEdgeAppCheckResultResponse;
  using GetEdgeAppOverrideFeaturesRequest = ::vorn::io::api::batch::v1alpha2::edgeapp::GetEdgeAppOverrideFeaturesRequest;
  using GetEdgeAppOverrideFeaturesResponse = ::vorn::io::api::batch::v1alpha2::edgeapp::GetEdgeAppOverrideFeaturesResponse;
  using ListTargetNodeGroupsRequest = ::vorn::io::api::batch::v1alpha2::edgeapp::ListTargetNodeGroupsRequest;
  using ListTargetNodeGroupsResponse = ::vorn::io::api::batch::v1alpha2::edgeapp::ListTargetNodeGroupsResponse;
  using DeployTargetNodeGroupRequest = ::vorn::io::api::batch::v1alpha2::edgeapp::DeployTargetNodeGroupRequest;
  using DeployTargetNodeGroupResponse = ::vorn::io::api::batch::v1alpha2::edgeapp::DeployTargetNodeGroupResponse;
  using GetTargetNodeGroupRequest = ::vorn::io::api::batch::v1alpha2::edgeapp::GetTargetNodeGroupRequest;
  using GetTargetNodeGroupResponse = ::vorn::io::api::batch::v1alpha2::edgeapp::GetTargetNodeGroupResponse;
  using UpdateTargetNodeGroupsRequest = ::vorn::io::api::batch::v1alpha2::edgeapp::UpdateTargetNodeGroupsRequest;
  using UpdateTargetNodeGroupsResponse = ::vorn::io::api::batch::v1alpha2::edgeapp::UpdateTargetNodeGroupsResponse;
  using DeleteTargetNodeGroupRequest = ::vorn::io::api::batch::v1alpha2::edgeapp::DeleteTargetNodeGroupRequest;
  using NodeGroup = ::vorn::io::api::core::v1alpha2::nodegroup::NodeGroup;
  using ListNodeGroupResponse = ::vorn::io::api::core::v1alpha2::nodegroup::ListNodeGroupResponse;
  using EngineApi = biz::edgeapp::overridemanager::V1alpha2Api;
  using Engine = biz::edgeapp::overridemanager::EngineV1alpha2;
  // Evaluated at compile time from the package name, so it is fixed for the whole service and
  // cannot vary by request. The string has to stay in step with the package of the aliases above;
  // a mismatch would still compile while asking about another API.
  static constexpr bool kWorkspaceScoped = servicetable::PackageChecksReach("vorn.io.api.batch.v1alpha2");

  // Makes sure the list has a toleration for the edge taint key, and changes the list in place.
  // tolerations must not be null, since AddToleration dereferences it at once. Repeated calls are
  // harmless: the first adds an entry and later ones find its key and return. An entry that
  // already has this key is left alone even if its operator or effect differs, so a key with
  // effect NoExecute gets no second entry for NoSchedule.
  static void AddEdgeToleration(edgeapp::tolerationmanager::Tolerations* tolerations) {
    // Exists matches a taint by key whatever its value, which is why no value is passed. The
    // unqualified edgeapp is the namespace inside this service's v1alpha2, while the key constant
    // comes from biz::edgeapp, so the two prefixes are not interchangeable.
    edgeapp::tolerationmanager::AddToleration(tolerations, biz::edgeapp::kEdgeTolerationKey, "Exists", "NoSchedule");
  }
};

using EdgeApplicationService = biz::edgeapp::EdgeAppService<EdgeAppMessages>;

}  // namespace vorn::portune::service::batch::v1alpha2
