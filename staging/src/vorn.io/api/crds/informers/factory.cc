/*
 * Each accessor picks an informer by naming its C++ type to the factory's Kind. The group and
 * version objects hold only a bare pointer to the factory, so they must not be used after it is
 * gone.
 */
#include "staging/src/vorn.io/api/crds/informers/factory.h"

namespace vorn::api::crds::informers {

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
// The same kind name as in v1alpha1 but another C++ type, hence a separate informer.
core::v1beta1::EdgeUnitInformer SharedInformerFactory::CoreV1beta1::EdgeUnits() const {
  return f_->Kind<core::v1beta1::EdgeUnit>();
}

}  // namespace vorn::api::crds::informers
