/*
 * Adds GProductResource and its version to a caller's scheme through a builder made once, on the
 * first call, and shared by later ones; resource names are qualified by group alone.
 */
#include "ombrix.io/api/crd/v1alpha2/register.h"

#include "ombrix.io/api/crd/v1alpha2/types.h"

namespace ombrix::api::crd::v1alpha2 {

absl::Status AddToScheme(vorn::kubeclient::Scheme& scheme) {
  static const vorn::kubeclient::SchemeBuilder builder{[](vorn::kubeclient::Scheme& s) {
    return s.AddKnownKinds<GProductResource>(SchemeGroupVersion);
  }};
  return builder.AddToScheme(scheme);
}

vorn::kubeclient::GroupResource Resource(std::string_view resource) {
  return {SchemeGroupVersion.group, std::string(resource)};
}

}  // namespace ombrix::api::crd::v1alpha2
