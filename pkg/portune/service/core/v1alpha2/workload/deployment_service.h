// The workspace-scoped DeploymentApp service of vorn.io.api.core.v1alpha2.
#pragma once

#include "core/v1alpha2/deployment/apprequest.pb.h"
#include "core/v1alpha2/deployment/deployment.pb.h"
#include "pkg/portune/biz/workload/deployment_service.h"
#include "pkg/portune/servicetable/service_table.h"

namespace vorn::portune::service::core::v1alpha2 {

// Has the same sixteen aliases as the v1alpha1 struct, all from the deployment package, including
// the eleven requests that v1alpha1 takes from the container-management service. The shared
// DeploymentService is instantiated once for each version, so code added to it must compile with
// both sets of messages. Two structs with equal names stay apart through their namespaces.
struct DeploymentMessages {
  using Deployment = ::vorn::io::api::core::v1alpha2::deployment::Deployment;
  using Workload = ::vorn::io::api::core::v1alpha2::deployment::Workload;
  using CreateDeploymentRequest = ::vorn::io::api::core::v1alpha2::deployment::CreateDeploymentRequest;
  using UpdateDeploymentRequest = ::vorn::io::api::core::v1alpha2::deployment::UpdateDeploymentRequest;
  using GetWorkloadJSONRequest = ::vorn::io::api::core::v1alpha2::deployment::GetWorkloadJSONRequest;
  using ListDeploymentsRequest = ::vorn::io::api::core::v1alpha2::deployment::ListDeploymentsRequest;
  using ListClusterDeploymentsRequest = ::vorn::io::api::core::v1alpha2::deployment::ListClusterDeploymentsRequest;
  using GetWorkloadRequest = ::vorn::io::api::core::v1alpha2::deployment::GetWorkloadRequest;
  using DeleteDeploymentRequest = ::vorn::io::api::core::v1alpha2::deployment::DeleteDeploymentRequest;
  using PauseDeploymentRequest = ::vorn::io::api::core::v1alpha2::deployment::PauseDeploymentRequest;
  using ResumeDeploymentRequest = ::vorn::io::api::core::v1alpha2::deployment::ResumeDeploymentRequest;
  using RestartDeploymentRequest = ::vorn::io::api::core::v1alpha2::deployment::RestartDeploymentRequest;
  using StartDeploymentRequest = ::vorn::io::api::core::v1alpha2::deployment::StartDeploymentRequest;
  using StopDeploymentRequest = ::vorn::io::api::core::v1alpha2::deployment::StopDeploymentRequest;
  using RollbackDeploymentRequest = ::vorn::io::api::core::v1alpha2::deployment::RollbackDeploymentRequest;
  using ListReplicaSetsRequest = ::vorn::io::api::core::v1alpha2::deployment::ListReplicaSetsRequest;
  // Decides for the reads as well as for the writes of this service. The string is the service's
  // package and leaves out the messages' trailing deployment part; being a constant expression, it
  // can drive a compile-time branch in the shared template.
  static constexpr bool kWorkspaceScoped = servicetable::PackageChecksReach("vorn.io.api.core.v1alpha2");
};

using DeploymentService = biz::workload::DeploymentService<DeploymentMessages>;

}  // namespace vorn::portune::service::core::v1alpha2
