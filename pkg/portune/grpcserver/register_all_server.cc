#include "pkg/portune/grpcserver/register_all_server.h"

#include "pkg/portune/service/core/v1beta1/edgeunit_service.h"
#include "pkg/portune/service/core/v1beta2/edgeunit_service.h"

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
                           const integration::platform::Integrations& platform) {}

void RegisterCorev1alphaServers(ServiceRegistry& registry, const integration::platform::Integrations& platform) {}

void RegisterCorev1betaServers(ServiceRegistry& registry, const domainobj::config::GRPCServerConfig& cfg,
                               const integration::platform::Integrations& platform) {
  if (auto svc = service::core::v1beta1::NewEdgeUnitService(cfg.edgeunit_config, platform)) {
    service::core::v1beta1::RegisterEdgeUnitsServer(registry, std::move(svc));
  }
  if (auto svc = service::core::v1beta2::NewEdgeUnitService(cfg.edgeunit_config, platform)) {
    service::core::v1beta2::RegisterEdgeUnitsServer(registry, std::move(svc));
  }
}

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
