/*
 * Fills the service registry with the system and core v1beta services, building each from the
 * platform clients and the server configuration. RegisterAllServer is the entry and passes the
 * same registry through the tables in turn. Services whose clients are missing are left out, and
 * the rest are still registered, so the set that is served depends on what the platform holds. The
 * calls must come before the registry is frozen, since it refuses later registrations.
 */
#include "pkg/portune/grpcserver/register_all_server.h"

#include "glog/logging.h"
#include "pkg/integration/ombrix/visible_resources.h"
#include "pkg/portune/service/core/v1beta1/device_service.h"
#include "pkg/portune/service/core/v1beta1/edgeunit_service.h"
#include "pkg/portune/service/core/v1beta1/image_service.h"
#include "pkg/portune/service/core/v1beta2/device_service.h"
#include "pkg/portune/service/core/v1beta2/edgeunit_service.h"
#include "pkg/portune/service/core/v1beta2/image_service.h"
#include "pkg/portune/service/system/addon_version_service.h"
#include "pkg/portune/service/system/constants_service.h"
#include "pkg/portune/service/system/feature_gate_service.h"
#include "pkg/portune/service/system/user_service.h"

namespace vorn::portune::grpcserver {
namespace {

// Each table registers its services under their full names, building each
// service object once with the process-wide clients it needs, e.g.
//
//   auto svc = std::make_shared<NodeGroupService>(...);
//   registry.RegisterService("vorn.io.api.core.v1alpha1.NodeGroups")
//       .Handle("ListNodeGroups", svc, &NodeGroupService::ListNodeGroups)
//       .Handle("CreateNodeGroup", svc, &NodeGroupService::CreateNodeGroup);

void RegisterSystemServers(ServiceRegistry& registry, const domainobj::config::GRPCServerConfig& cfg,
                           const integration::platform::Integrations& platform) {
  namespace sys = service::system;
  namespace v1 = ::vorn::io::api::system::v1alpha1::types;
  namespace v2 = ::vorn::io::api::system::v1alpha2::types;
  // The name must be in the generated descriptor pool and not be registered yet; otherwise the
  // registry records an error and returns a builder that is tied to no service.
  registry.RegisterService("vorn.io.api.system.v1alpha1.Constants")
      .Handle("Get", sys::NewConstantsService(cfg, platform.dynamic_properties), &sys::ConstantsService::Get);
  registry.RegisterService("vorn.io.api.system.v1alpha1.AddonVersions")
      .Handle("KubeEdgeVersions", std::make_shared<sys::AddonVersionService>(platform.dynamic_properties),
              &sys::AddonVersionService::KubeEdgeVersions);
  registry.RegisterService("vorn.io.api.system.v1alpha1.FeatureGates")
      .Handle("List", std::make_shared<sys::FeatureGateService>(platform.dynamic_properties),
              &sys::FeatureGateService::List);
  // One service object answers both versions.
  auto user = sys::NewUserService(platform.ws_sdk);
  // Each lambda names the message types of its own version and holds a copy of the same service
  // pointer. The service is registered whether or not ws_sdk is set.
  registry.RegisterService("vorn.io.api.system.v1alpha1.User")
      .Handle("Permissions", [user](CallContext& ctx, const v1::UserPermissionsRequest& req,
                                    v1::UserPermissionsResponse& resp) { return user->Permissions(ctx, req, resp); });
  registry.RegisterService("vorn.io.api.system.v1alpha2.User")
      .Handle("Permissions", [user](CallContext& ctx, const v2::UserPermissionsRequest& req,
                                    v2::UserPermissionsResponse& resp) { return user->Permissions(ctx, req, resp); });
}

// Devices, device models and image registries of both versions. The
// workspace-scoped twins are left out without a workspace SDK: they would
// have nothing to check access with.
void RegisterCorev1betaDeviceServers(ServiceRegistry& registry, const integration::platform::Integrations& platform) {
  // Both versions need the quarn clients, so this check comes before anything is registered and
  // before the references below reach into platform.quarn.
  if (!platform.quarn) {
    LOG(ERROR) << "no quarn client set, the device and image services are not served";
    return;
  }
  const auto& apiext = platform.quarn->apiextensions_client;
  const auto& image = platform.quarn->image_client;
  service::core::v1beta1::RegisterDevicesServer(registry, service::core::v1beta1::NewDeviceService(apiext));
  service::core::v1beta1::RegisterDeviceModelsServer(registry, service::core::v1beta1::NewDeviceModelService(apiext));
  service::core::v1beta1::RegisterImageServer(registry, service::core::v1beta1::NewImageService(image));
  // The v1beta1 services are registered by now and stay so. With a quarn client but no workspace
  // SDK, the three v1beta1 services are served, the three v1beta2 ones are not, and one error is
  // logged.
  if (!platform.ws_sdk) {
    LOG(ERROR) << "no workspace SDK, the v1beta2 device and image services are not served";
    return;
  }
  // One wrapper around the workspace SDK is shared by the three v1beta2 services.
  auto wscli = std::make_shared<integration::ombrix::VisibleResourcesSDK>(platform.ws_sdk);
  service::core::v1beta2::RegisterDevicesServer(registry, service::core::v1beta2::NewDeviceService(wscli, apiext));
  service::core::v1beta2::RegisterDeviceModelsServer(registry,
                                                     service::core::v1beta2::NewDeviceModelService(wscli, apiext));
  service::core::v1beta2::RegisterImageServer(registry, service::core::v1beta2::NewImageService(wscli, image));
}

// Registers the edge unit services of both versions, then the device and image services, which
// check for their own clients.
void RegisterCorev1betaServers(ServiceRegistry& registry, const domainobj::config::GRPCServerConfig& cfg,
                               const integration::platform::Integrations& platform) {
  // A null service means this version is not offered with the given configuration and platform: it
  // is skipped without a log line here. The two versions are decided apart, so one may be served
  // without the other.
  if (auto svc = service::core::v1beta1::NewEdgeUnitService(cfg.edgeunit_config, platform)) {
    service::core::v1beta1::RegisterEdgeUnitsServer(registry, std::move(svc));
  }
  if (auto svc = service::core::v1beta2::NewEdgeUnitService(cfg.edgeunit_config, platform)) {
    service::core::v1beta2::RegisterEdgeUnitsServer(registry, std::move(svc));
  }
  RegisterCorev1betaDeviceServers(registry, platform);
}

void RegisterBatchServers(ServiceRegistry& registry, const integration::platform::Integrations& platform) {}

}  // namespace

// The tables share nothing but the registry and the platform, so a table that leaves services out
// does not stop the next one.
void RegisterAllServer(ServiceRegistry& registry, const domainobj::config::GRPCServerConfig& cfg,
                       const integration::platform::Integrations& platform) {
  RegisterSystemServers(registry, cfg, platform);
  RegisterCorev1betaServers(registry, cfg, platform);
  RegisterBatchServers(registry, platform);
}

}  // namespace vorn::portune::grpcserver
