/*
 * Gathers the EdgeUnits service's dependencies from the platform's integrations, or logs an error
 * and returns nothing when one of them is absent, so that the caller can go on without the
 * service.
 */
#include "glog/logging.h"
#include "pkg/portune/biz/access/workspace_sdk_resources.h"
#include "pkg/portune/biz/edgeunit/edgeunit_service.h"

namespace vorn::portune::biz::edgeunit {

std::optional<EdgeUnitServiceDeps> EdgeUnitServiceDepsOf(const domainobj::config::EdgeUnit& cfg,
                                                         const integration::platform::Integrations& platform) {
  // The quarn pointer is tested before its two clients are read through it; swapping the order
  // would dereference null.
  if (!platform.ws_sdk || !platform.crdcli || !platform.crd_informer || !platform.quarn ||
      !platform.quarn->core_client || !platform.quarn->addon_client) {
    LOG(ERROR) << "the EdgeUnits service needs the workspace SDK, the product's CRD clients and informers and the "
                  "quarn clients; not registered";
    return std::nullopt;
  }
  return EdgeUnitServiceDeps{
      .wscli = std::make_shared<access::WorkspaceSDKResources>(platform.ws_sdk),
      .crdcli = platform.crdcli,
      .edgeunit_informer = std::make_shared<integration::kube::EdgeUnitInformer>(platform.crd_informer),
      .corecli = platform.quarn->core_client,
      .addoncli = platform.quarn->addon_client,
      .cfg = cfg,
  };
}

}  // namespace vorn::portune::biz::edgeunit
