// The requests of the core v1alpha1 config-map, secret, service, pod,
// event, metric, Helm-repository and GPU-setting services: the
// container-management service's own, apart from the config-map and secret
// bodies. They name no workspace: reach is checked against all of the
// caller's workspaces together.
#pragma once

#include "core/v1alpha1/apprequest.pb.h"
#include "pkg/portune/biz/clusterresource/cloud_shell_service.h"
#include "pkg/portune/biz/clusterresource/cluster_facilities.h"
#include "pkg/portune/biz/clusterresource/pod_event_services.h"
#include "pkg/portune/biz/clusterresource/vorn_service.h"
#include "pkg/portune/biz/configresource/config_resource_service.h"
#include "quarn.io/api/core/v1alpha1/configmap.pb.h"
#include "quarn.io/api/core/v1alpha1/event.pb.h"
#include "quarn.io/api/core/v1alpha1/pod.pb.h"
#include "quarn.io/api/core/v1alpha1/secret.pb.h"
#include "quarn.io/api/core/v1alpha1/service.pb.h"
#include "pkg/portune/servicetable/service_table.h"

namespace vorn::portune::service::core::v1alpha1 {

namespace product = ::vorn::io::api::core::v1alpha1;
namespace qcore = ::quarn::io::api::core::v1alpha1;

// One struct serves eight service templates, from ConfigMapService to SettingService, and each is
// given the whole of it. An alias renamed here therefore has to be renamed in the template that
// reads it and in the v1alpha2 struct. The metric, Helm-repository and GPU-setting requests have
// no include of their own; their types arrive through the other headers, so trimming those can
// break the build.
struct ResourceMessages {
  // Shared by the eight services, so they cannot differ in how reach is checked.
  // VornCloudShellService takes no message struct and is not governed by this flag.
  static constexpr bool kWorkspaceScoped = servicetable::PackageChecksReach("vorn.io.api.core.v1alpha1");

  // Create and update use the product's messages, the other four the container-management
  // service's. In v1alpha2 all six come from one package, so a field that shared code reads must
  // exist in both versions or sit behind a compile-time choice.
  struct ConfigMaps {
    using ListClusterRequest = qcore::ListClusterConfigMapsRequest;
    using ListRequest = qcore::ListConfigMapsRequest;
    using GetRequest = qcore::GetConfigMapRequest;
    using CreateRequest = product::CreateConfigMapRequest;
    using UpdateRequest = product::UpdateConfigMapRequest;
    using DeleteRequest = qcore::DeleteConfigMapRequest;
  };
  // Has the same six alias names as ConfigMaps and the same split between the two packages.
  // ConfigMapService and SecretService both receive the outer struct, so the nested struct's name
  // is what tells their requests apart.
  struct Secrets {
    using ListClusterRequest = qcore::ListClusterSecretsRequest;
    using ListRequest = qcore::ListSecretsRequest;
    using GetRequest = qcore::GetSecretRequest;
    using CreateRequest = product::CreateSecretRequest;
    using UpdateRequest = product::UpdateSecretRequest;
    using DeleteRequest = qcore::DeleteSecretRequest;
  };

  using ListClusterServicesRequest = qcore::ListClusterServicesRequest;
  using ListServicesRequest = qcore::ListServicesRequest;
  using GetServiceRequest = qcore::GetServiceRequest;
  using GetServiceJSONRequest = qcore::GetServiceJSONRequest;
  using CreateServiceRequest = qcore::CreateServiceRequest;
  using UpdateServiceRequest = qcore::UpdateServiceRequest;
  using PatchServiceRequest = qcore::PatchServiceRequest;
  using DeleteServiceRequest = qcore::DeleteServiceRequest;

  using ListPodsRequest = qcore::ListPodsRequest;
  using GetPodRequest = qcore::GetPodRequest;
  using DeletePodRequest = qcore::DeletePodRequest;
  using ListEventsRequest = qcore::ListEventsRequest;

  using PublicMetricRangeRequest = ::quarn::io::api::veyra::v1alpha1::PublicMetricRangeRequest;
  using ListHelmReposRequest = ::quarn::io::api::addon::v1alpha1::ListHelmReposRequest;
  using ListGPUSettingRequest = ::quarn::io::api::clustersetting::v1alpha1::ListGPUSettingRequest;
};

using ConfigMapService = biz::configresource::ConfigMapService<ResourceMessages>;
using SecretService = biz::configresource::SecretService<ResourceMessages>;
using VornService = biz::clusterresource::VornService<ResourceMessages>;
using PodService = biz::clusterresource::PodService<ResourceMessages>;
using EventService = biz::clusterresource::EventService<ResourceMessages>;
using MetricService = biz::clusterresource::MetricService<ResourceMessages>;
using AddonService = biz::clusterresource::AddonService<ResourceMessages>;
using SettingService = biz::clusterresource::SettingService<ResourceMessages>;
using VornCloudShellService = biz::clusterresource::VornCloudShellService;

}  // namespace vorn::portune::service::core::v1alpha1
