#include "staging/src/vorn.io/api/crds/informers/factory.h"

#include <functional>

namespace vorn::api::crds::informers {

SharedInformerFactory::SharedInformerFactory(std::shared_ptr<const clientset::Interface> client,
                                             std::chrono::nanoseconds default_resync, Options options)
    : client_(std::move(client)), factory_(default_resync, std::move(options)) {}

batch::v1alpha1::BatchEdgeNodeInformer SharedInformerFactory::BatchV1alpha1::BatchEdgeNodes() const {
  return f_->Kind<batch::v1alpha1::BatchEdgeNode>();
}
batch::v1alpha1::SingleJoinConfigInformer SharedInformerFactory::BatchV1alpha1::SingleJoinConfigs() const {
  return f_->Kind<batch::v1alpha1::SingleJoinConfig>();
}
core::v1alpha1::EdgeUnitResourcePolicyInformer SharedInformerFactory::CoreV1alpha1::EdgeUnitResourcePolicies() const {
  return f_->Kind<core::v1alpha1::EdgeUnitResourcePolicy>();
}
core::v1alpha1::EdgeUnitInformer SharedInformerFactory::CoreV1alpha1::EdgeUnits() const {
  return f_->Kind<core::v1alpha1::EdgeUnit>();
}
core::v1beta1::EdgeUnitInformer SharedInformerFactory::CoreV1beta1::EdgeUnits() const {
  return f_->Kind<core::v1beta1::EdgeUnit>();
}

absl::StatusOr<GenericInformer> SharedInformerFactory::ForResource(const kube::GroupVersionResource& gvr) {
  struct Member {
    kube::GroupVersionResource gvr;
    std::function<std::shared_ptr<kube::SharedIndexInformer>(SharedInformerFactory&)> informer;
  };
  static const Member kMembers[] = {
      {{"batch.vorn.io", "v1alpha1", "batchedgenodes"},
       [](SharedInformerFactory& f) { return f.Batch().V1alpha1().BatchEdgeNodes().Informer(); }},
      {{"batch.vorn.io", "v1alpha1", "singlejoinconfigs"},
       [](SharedInformerFactory& f) { return f.Batch().V1alpha1().SingleJoinConfigs().Informer(); }},
      {{"core.vorn.io", "v1alpha1", "edgeunits"},
       [](SharedInformerFactory& f) { return f.Core().V1alpha1().EdgeUnits().Informer(); }},
      {{"core.vorn.io", "v1alpha1", "edgeunitresourcepolicies"},
       [](SharedInformerFactory& f) { return f.Core().V1alpha1().EdgeUnitResourcePolicies().Informer(); }},
      {{"core.vorn.io", "v1beta1", "edgeunits"},
       [](SharedInformerFactory& f) { return f.Core().V1beta1().EdgeUnits().Informer(); }},
  };
  for (const auto& m : kMembers) {
    if (m.gvr == gvr) return GenericInformer{m.informer(*this), {gvr.group, gvr.resource}};
  }
  return absl::NotFoundError("no informer found for " + gvr.String());
}

}  // namespace vorn::api::crds::informers
