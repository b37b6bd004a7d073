/*
 * Binds the edge unit handlers to the full gRPC service name, passing the shared service on by
 * move.
 */
#include "pkg/portune/service/core/v1beta1/edgeunit_service.h"

namespace vorn::portune::service::core::v1beta1 {

void RegisterEdgeUnitsServer(grpcserver::ServiceRegistry& registry, std::shared_ptr<EdgeUnitService> service) {
  biz::edgeunit::HandleEdgeUnitRPCs(registry.RegisterService("vorn.io.api.core.v1beta1.EdgeUnits"), std::move(service));
}

}  // namespace vorn::portune::service::core::v1beta1
