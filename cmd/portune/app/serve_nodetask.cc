/*
 * Registers the node-task services of the batch API through one template. Each public function
 * fixes a job kind, and Serve checks the inputs, builds NodeTaskService for that kind and binds it
 * to the row's registered entry. A missing input gives the reason as text before the registry is
 * touched.
 */
#include "cmd/portune/app/serve_nodetask.h"

#include "pkg/portune/grpcserver/handle_rpcs.h"
#include "pkg/portune/service/batch/v1alpha1/nodetask/nodetask_service.h"
#include "pkg/portune/service/batch/v1alpha2/nodetask/nodetask_service.h"

namespace vorn::cmd::portune {
namespace {

namespace nodetask = vorn::portune::biz::nodetask;
namespace batch1 = vorn::portune::service::batch::v1alpha1;
namespace batch2 = vorn::portune::service::batch::v1alpha2;

// Both versions check the caller's reach of the unit's cluster, so neither
// is served without the workspace SDK.
template <class K>
std::string Serve(vorn::portune::grpcserver::ServiceRegistry& registry, const ServiceRow& row,
                  const NodeTaskInputs& in) {
  // The order counts: `quarn` is tested before apiextensions_client is read through it.
  if (!in.platform.quarn || !in.platform.quarn->apiextensions_client || !in.platform.edge_units || !in.workspaces) {
    return "the node upgrade and image pre-pull job services need the quarn clients, the edge unit cache and the "
           "workspace SDK; not served";
  }
  // `in` is const, so nothing is moved out of it and the same inputs can serve further rows.
  auto svc = std::make_shared<nodetask::NodeTaskService<K>>(in.platform.quarn->apiextensions_client,
                                                            in.platform.edge_units, in.workspaces);
  vorn::portune::grpcserver::HandleRpcs(registry.RegisterService(row.service), std::move(svc));
  return "";
}

}  // namespace

// The kind is fixed here and is not derived from `row`, which only supplies the service to
// register. The caller must therefore pair each row with the function of its kind and version.
std::string ServeNodeUpgradeJobsV1(vorn::portune::grpcserver::ServiceRegistry& registry, const ServiceRow& row,
                                   const NodeTaskInputs& in) {
  return Serve<batch1::NodeUpgradeJobKind>(registry, row, in);
}

std::string ServeImagePrePullJobsV1(vorn::portune::grpcserver::ServiceRegistry& registry, const ServiceRow& row,
                                    const NodeTaskInputs& in) {
  return Serve<batch1::ImagePrePullJobKind>(registry, row, in);
}

std::string ServeImagePrePullJobsV2(vorn::portune::grpcserver::ServiceRegistry& registry, const ServiceRow& row,
                                    const NodeTaskInputs& in) {
  return Serve<batch2::ImagePrePullJobKind>(registry, row, in);
}

}  // namespace vorn::cmd::portune
