// The requests of the workspace-scoped core v1alpha2 config-map, secret,
// service, pod, event, metric, Helm-repository and GPU-setting services.
// Each names its workspace, whose reach of the request's cluster (and
// namespace) is checked before any call; the container-management requests
// are rebuilt from them field by field. No cloud-shell service is served in
// this version.
#pragma once

#include "core/v1alpha2/configmap/configmap.pb.h"
#include "core/v1alpha2/event/event.pb.h"
#include "core/v1alpha2/extends/extends.pb.h"
#include "core/v1alpha2/pod/pod.pb.h"
#include "core/v1alpha2/secret/secret.pb.h"
#include "core/v1alpha2/service/service.pb.h"
#include "pkg/portune/biz/clusterresource/cluster_facilities.h"
#include "pkg/portune/biz/clusterresource/pod_event_services.h"
#include "pkg/portune/biz/clusterresource/vorn_service.h"
#include "pkg/portune/biz/configresource/config_resource_service.h"
#include "pkg/portune/servicetable/service_table.h"

namespace vorn::portune::service::core::v1alpha2 {

namespace api = ::vorn::io::api::core::v1alpha2;

// Gives the same eight templates as in v1alpha1 the alias names they expect, here with the
// product's messages throughout. The types are spread over one package per resource, with the
// metric, Helm-repository and GPU-setting requests together in extends. A new alias needed by a
// template has to be added to both versions, or the other version's instantiation stops compiling
// once the template uses it.
struct ResourceMessages {
  // Fixed at compile time for all eight services at once. The name is the services' package; the
  // messages lie in subpackages such as configmap and pod, which are not part of the string.
  static constexpr bool kWorkspaceScoped = servicetable::PackageChecksReach("vorn.io.api.core.v1alpha2");

  // All six requests come from the configmap package, including the list, read and delete ones
  // that v1alpha1 takes from the container-management service. The alias names are the same in
  // both versions, so the shared service does not depend on where a request comes from.
  struct ConfigMaps {
    using ListClusterRequest = api::configmap::ListClusterConfigMapsRequest;
    using ListRequest = api::configmap::ListConfigMapsRequest;
    using GetRequest = api::configmap::GetConfigMapRequest;
    using CreateRequest = api::configmap::CreateConfigMapRequest;
    using UpdateRequest = api::configmap::UpdateConfigMapRequest;
    using DeleteRequest = api::configmap::DeleteConfigMapRequest;
  };
  // Mirrors ConfigMaps name for name. The two sets remain distinct types, so a config-map request
  // cannot be handed to the secret service by mistake. Keep the names of both nested structs the
  // same when adding an operation to one of them.
  struct Secrets {
    using ListClusterRequest = api::secret::ListClusterSecretsRequest;
    using ListRequest = api::secret::ListSecretsRequest;
    using GetRequest = api::secret::GetSecretRequest;
    using CreateRequest = api::secret::CreateSecretRequest;
    using UpdateRequest = api::secret::UpdateSecretRequest;
    using DeleteRequest = api::secret::DeleteSecretRequest;
  };

  using ListClusterServicesRequest = api::service::ListClusterServicesRequest;
  using ListServicesRequest = api::service::ListServicesRequest;
  using GetServiceRequest = api::service::GetServiceRequest;
  using GetServiceJSONRequest = api::service::GetServiceJSONRequest;
  using CreateServiceRequest = api::service::CreateServiceRequest;
  using UpdateServiceRequest = api::service::UpdateServiceRequest;
  using PatchServiceRequest = api::service::PatchServiceRequest;
  using DeleteServiceRequest = api::service::DeleteServiceRequest;

  using ListPodsRequest = api::pod::ListPodsRequest;
  using GetPodRequest = api::pod::GetPodRequest;
  using DeletePodRequest = api::pod::DeletePodRequest;
  using ListEventsRequest = api::event::ListEventsRequest;

  using PublicMetricRangeRequest = api::extends::PublicMetricRangeRequest;
  using ListHelmReposRequest = api::extends::ListHelmReposRequest;
  using ListGPUSettingRequest = api::extends::ListGPUSettingRequest;
};

using ConfigMapService = biz::configresource::ConfigMapService<ResourceMessages>;
using SecretService = biz::configresource::SecretService<ResourceMessages>;
using VornService = biz::clusterresource::VornService<ResourceMessages>;
using PodService = biz::clusterresource::PodService<ResourceMessages>;
using EventService = biz::clusterresource::EventService<ResourceMessages>;
using MetricService = biz::clusterresource::MetricService<ResourceMessages>;
using AddonService = biz::clusterresource::AddonService<ResourceMessages>;
using SettingService = biz::clusterresource::SettingService<ResourceMessages>;

}  // namespace vorn::portune::service::core::v1alpha2
