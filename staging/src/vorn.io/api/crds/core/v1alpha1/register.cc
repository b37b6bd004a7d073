/*
 * Puts both v1alpha1 kinds into a caller's scheme and pairs resource names with the group.
 */
#include "staging/src/vorn.io/api/crds/core/v1alpha1/register.h"

#include "staging/src/vorn.io/api/crds/core/v1alpha1/types.h"

namespace vorn::api::crds::core::v1alpha1 {

absl::Status AddToScheme(kubeclient::Scheme& scheme) {
  // Built once, on the first call, and reused afterwards; C++ makes the initialisation of a local
  // static thread-safe.
  static const kubeclient::SchemeBuilder builder{
      [](kubeclient::Scheme& s) { return s.AddKnownKinds<EdgeUnit, EdgeUnitResourcePolicy>(SchemeGroupVersion); }};
  return builder.AddToScheme(scheme);
}

kubeclient::GroupResource Resource(std::string_view resource) {
  return {SchemeGroupVersion.group, std::string(resource)};
}

}  // namespace vorn::api::crds::core::v1alpha1
