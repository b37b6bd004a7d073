/*
 * Registers the edge-application service of one table row, in the batch version that the row's
 * scope selects, or answers with the reason it was left out. Both checks run before
 * RegisterService, so a refused row leaves the registry untouched. The two branches differ just in
 * the service type: each builds it over the same clients and hands it to HandleRpcs with the
 * registered entry.
 */
#include "cmd/portune/app/serve_edgeapp.h"

#include "pkg/portune/grpcserver/handle_rpcs.h"
#include "pkg/portune/service/batch/v1alpha1/edgeapp/edgeapp_service.h"
#include "pkg/portune/service/batch/v1alpha2/edgeapp/edgeapp_service.h"

namespace vorn::cmd::portune {

namespace batch = vorn::portune::service::batch;

std::string ServeEdgeApps(vorn::portune::grpcserver::ServiceRegistry& registry, const ServiceRow& row,
                          const integration::platform::Integrations& platform,
                          std::shared_ptr<integration::userresources::VisibleWorkspaceResources> workspaces) {
  if (!platform.quarn || !platform.edge_units) {
    return "no quarn client set or edge-unit cache, the edge-application services are not served";
  }
  // Both versions ask the caller's reach of what a request names.
  if (!workspaces) return "no workspace SDK, the edge-application services are not served";
  // A workspace-scoped row gets v1alpha2, any other row v1alpha1. Whichever branch runs moves
  // `workspaces` away, so it must not be read below this point.
  if (vorn::portune::servicetable::WorkspaceScoped(row)) {
    using Service = batch::v1alpha2::EdgeApplicationService;
    vorn::portune::grpcserver::HandleRpcs(registry.RegisterService(row.service),
                    std::make_shared<Service>(platform.quarn->apiextensions_client, platform.edge_units,
                                              std::move(workspaces)));
  } else {
    using Service = batch::v1alpha1::EdgeApplicationService;
    vorn::portune::grpcserver::HandleRpcs(registry.RegisterService(row.service),
                    std::make_shared<Service>(platform.quarn->apiextensions_client, platform.edge_units,
                                              std::move(workspaces)));
  }
  return "";
}

}  // namespace vorn::cmd::portune
