#include "pkg/portune/service/core/v1beta2/edgeunit_service.h"

namespace vorn::portune::service::core::v1beta2 {

void RegisterEdgeUnitsServer(grpcserver::ServiceRegistry& registry, std::shared_ptr<EdgeUnitService> service) {
  biz::edgeunit::HandleEdgeUnitRPCs(registry.RegisterService("vorn.io.api.core.v1beta2.EdgeUnits"), std::move(service));
}

}  // namespace vorn::portune::service::core::v1beta2
