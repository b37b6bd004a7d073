#include "pkg/portune/grpcserver/register_all_server.h"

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
  registry.RegisterService("vorn.io.api.system.v1alpha1.User")
      .Handle("Permissions", [user](CallContext& ctx, const v1::UserPermissionsRequest& req,
                                    v1::UserPermissionsResponse& resp) { return user->Permissions(ctx, req, resp); });
  registry.RegisterService("vorn.io.api.system.v1alpha2.User")
      .Handle("Permissions", [user](CallContext& ctx, const v2::UserPermissionsRequest& req,
                                    v2::UserPermissionsResponse& resp) { return user->Permissions(ctx, req, resp); });
}

void RegisterCorev1alphaServers(ServiceRegistry& registry, const integration::platform::Integrations& platform) {}

void RegisterCorev1betaServers(ServiceRegistry& registry, const domainobj::config::GRPCServerConfig& cfg,
                               const integration::platform::Integrations& platform) {}

void RegisterBatchServers(ServiceRegistry& registry, const integration::platform::Integrations& platform) {}

}  // namespace

void RegisterAllServer(ServiceRegistry& registry, const domainobj::config::GRPCServerConfig& cfg,
                       const integration::platform::Integrations& platform) {
  RegisterSystemServers(registry, cfg, platform);
  RegisterCorev1alphaServers(registry, platform);
  RegisterCorev1betaServers(registry, cfg, platform);
  RegisterBatchServers(registry, platform);
}

}  // namespace vorn::portune::grpcserver
