// The DeploymentApp service of vorn.io.api.core.v1alpha1: the product's
// requests for create, update and the single read, the container-management
// service's own requests for the rest.
#pragma once

#include "core/v1alpha1/apprequest.pb.h"
#include "core/v1alpha1/deployment.pb.h"
#include "pkg/portune/biz/workload/deployment_service.h"
#include "quarn.io/api/apps/v1alpha1/deployment.pb.h"
#include "quarn.io/api/apps/v1alpha1/replicaset.pb.h"
#include "quarn.io/api/apps/v1alpha1/request.pb.h"
#include "pkg/portune/servicetable/service_table.h"

namespace vorn::portune::service::core::v1alpha1 {

// Five aliases are the product's own messages: the deployment, the workload, create, update and
// the JSON read. The other eleven are the container-management service's. The two single reads
// thus come from different packages: GetWorkloadJSONRequest from the product, GetWorkloadRequest
// from the other service. Pause, resume, restart, start, stop and rollback have separate request
// types, so passing one action's request to another does not compile.
struct DeploymentMessages {
  using Deployment = ::vorn::io::api::core::v1alpha1::Deployment;
  using Workload = ::vorn::io::api::core::v1alpha1::Workload;
  using CreateDeploymentRequest = ::vorn::io::api::core::v1alpha1::CreateDeploymentRequest;
  using UpdateDeploymentRequest = ::vorn::io::api::core::v1alpha1::UpdateDeploymentRequest;
  using GetWorkloadJSONRequest = ::vorn::io::api::core::v1alpha1::GetWorkloadJSONRequest;
  using ListDeploymentsRequest = ::quarn::io::api::apps::v1alpha1::ListDeploymentsRequest;
  using ListClusterDeploymentsRequest = ::quarn::io::api::apps::v1alpha1::ListClusterDeploymentsRequest;
  using GetWorkloadRequest = ::quarn::io::api::apps::v1alpha1::GetWorkloadRequest;
  using DeleteDeploymentRequest = ::quarn::io::api::apps::v1alpha1::DeleteDeploymentRequest;
  using PauseDeploymentRequest = ::quarn::io::api::apps::v1alpha1::PauseDeploymentRequest;
  using ResumeDeploymentRequest = ::quarn::io::api::apps::v1alpha1::ResumeDeploymentRequest;
  using RestartDeploymentRequest = ::quarn::io::api::apps::v1alpha1::RestartDeploymentRequest;
  using StartDeploymentRequest = ::quarn::io::api::apps::v1alpha1::StartDeploymentRequest;
  using StopDeploymentRequest = ::quarn::io::api::apps::v1alpha1::StopDeploymentRequest;
  using RollbackDeploymentRequest = ::quarn::io::api::apps::v1alpha1::RollbackDeploymentRequest;
  using ListReplicaSetsRequest = ::quarn::io::api::apps::v1alpha1::ListReplicaSetsRequest;
  // Names the package of the DeploymentApp service, not the apps package from which most of the
  // requests come. The value is fixed at compile time and applies to all operations of this
  // instantiation.
  static constexpr bool kWorkspaceScoped = servicetable::PackageChecksReach("vorn.io.api.core.v1alpha1");
};

using DeploymentService = biz::workload::DeploymentService<DeploymentMessages>;

}  // namespace vorn::portune::service::core::v1alpha1
