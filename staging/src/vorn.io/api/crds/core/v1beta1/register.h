// Registration of core.vorn.io/v1beta1 in a type registry.
#pragma once

#include <string_view>

#include "absl/status/status.h"
#include "pkg/integration/kube/rest_client.h"
#include "pkg/integration/kuberecord/scheme.h"

namespace vorn::api::crds::core::v1beta1 {

inline const integration::kube::GroupVersion SchemeGroupVersion{"core.vorn.io", "v1beta1"};
// The same value, for code outside this package.
inline const integration::kube::GroupVersion& GroupVersion = SchemeGroupVersion;

// Registers EdgeUnit and EdgeUnitList, then the option and watch-event kinds,
// under core.vorn.io/v1beta1.
absl::Status AddToScheme(integration::kuberecord::Scheme& scheme);
inline absl::Status Install(integration::kuberecord::Scheme& scheme) { return AddToScheme(scheme); }

// {"core.vorn.io", resource}.
integration::kuberecord::GroupResource Resource(std::string_view resource);

}  // namespace vorn::api::crds::core::v1beta1
