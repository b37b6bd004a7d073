/*
 * Turns what start-up opened into the dependency set that the batch services share, and holds the
 * error texts for batch node calls. A missing required part yields nullopt, so a caller must test
 * the result before building a service on it.
 */
#include "pkg/portune/biz/batchnode/service_deps.h"

#include "glog/logging.h"
#include "pkg/portune/biz/batchnode/batchnode_service.h"

namespace vorn::portune::biz::batchnode {

const MemberObjectTexts& BatchNodeTexts() {
  // Built once on first use, so the returned reference stays valid for later callers.
  static const MemberObjectTexts texts{
      .list = "list batch nodes failed",
      .get = "get batch node detail failed",
      .create = "create batch node failed",
      .update = "update batch node failed",
      .remove = "delete batch node failed",
  };
  return texts;
}

std::optional<BatchServiceDeps> BatchServiceDepsOf(
    const std::string& service, const integration::platform::Integrations& platform,
    std::shared_ptr<integration::userresources::VisibleWorkspaceResources> wscli) {
  // The order matters: `platform.quarn` is tested before its two clients are read through it.
  if (!wscli || !platform.crd_informer || !platform.quarn || !platform.quarn->core_client ||
      !platform.quarn->apiextensions_client) {
    LOG(ERROR) << "the " << service
               << " service needs the workspace SDK, the product's informers and the quarn clients; not registered";
    return std::nullopt;
  }
  BatchServiceDeps deps{
      .ext = platform.quarn->apiextensions_client,
      .core = platform.quarn->core_client,
      .edgeunit_informer = std::make_shared<integration::kube::EdgeUnitInformer>(platform.crd_informer),
      .wscli = std::move(wscli),
  };
  // A missing reader does not refuse the service; `properties` then keeps its declared default.
  if (auto reader = platform.dynamic_properties) {
    // Asks the reader at each call instead of storing one snapshot of the properties.
    deps.properties = [reader] { return reader->GetVornPortuneProperties(); };
  }
  return deps;
}

}  // namespace vorn::portune::biz::batchnode
