#include "pkg/portune/grpcserver/register_all_server.h"

namespace vorn::portune::grpcserver {
namespace {

// Each table registers its services under their full names, building each
// service object once with the process-wide clients it needs, e.g.
//
//   auto svc = std::make_shared<NodeGroupService>(...);
//   registry.RegisterService("vorn.io.api.core.v1alpha1.NodeGroups")
//       .Handle("ListNodeGroups", svc, &NodeGroupService::ListNodeGroups)
//       .Handle("CreateNodeGroup", svc, &NodeGroupService::CreateNodeGroup);

void RegisterSystemServers(ServiceRegistry& registry, const domainobj::config::GRPCServerConfig& cfg) {}

void RegisterCorev1alphaServers(ServiceRegistry& registry) {}

void RegisterCorev1betaServers(ServiceRegistry& registry, const domainobj::config::GRPCServerConfig& cfg) {}

void RegisterBatchServers(ServiceRegistry& registry) {}

}  // namespace

void RegisterAllServer(ServiceRegistry& registry, const domainobj::config::GRPCServerConfig& cfg) {
  RegisterSystemServers(registry, cfg);
  RegisterCorev1alphaServers(registry);
  RegisterCorev1betaServers(registry, cfg);
  RegisterBatchServers(registry);
}

}  // namespace vorn::portune::grpcserver
