/*
 * Derives the edge unit service's dependencies from configuration and platform integrations,
 * builds the service from them, and binds it to its v1beta2 registry name.
 */
#include "pkg/portune/service/core/v1beta2/edgeunit_service.h"

namespace vorn::portune::service::core::v1beta2 {

std::shared_ptr<EdgeUnitService> NewEdgeUnitService(const domainobj::config::EdgeUnit& cfg,
                                                    const integration::platform::Integrations& platform) {
  auto deps = biz::edgeunit::EdgeUnitServiceDepsOf(cfg, platform);
  // Without dependencies there is no service, so callers must be ready for a null result.
  if (!deps) return nullptr;
  return std::make_shared<EdgeUnitService>(std::move(*deps));
}

void RegisterEdgeUnitsServer(grpcserver::ServiceRegistry& registry, std::shared_ptr<EdgeUnitService> service) {
  biz::edgeunit::HandleEdgeUnitRPCs(registry.RegisterService("vorn.io.api.core.v1beta2.EdgeUnits"),
                                    std::move(service));
}

}  // namespace vorn::portune::service::core::v1beta2
