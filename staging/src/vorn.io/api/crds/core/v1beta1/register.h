// Registration of core.vorn.io/v1beta1 in a type registry.
#pragma once

#include <string_view>

#include "absl/status/status.h"
#include "pkg/kubeclient/machinery/group_version.h"
#include "pkg/kubeclient/machinery/scheme.h"

namespace vorn::api::crds::core::v1beta1 {

inline const kubeclient::GroupVersion SchemeGroupVersion{"core.vorn.io", "v1beta1"};
// The same value, for code outside this package.
inline const kubeclient::GroupVersion& GroupVersion = SchemeGroupVersion;

// Registers EdgeUnit and EdgeUnitList, then the option and watch-event kinds,
// under core.vorn.io/v1beta1.
absl::Status AddToScheme(kubeclient::Scheme& scheme);
inline absl::Status Install(kubeclient::Scheme& scheme) { return AddToScheme(scheme); }

// {"core.vorn.io", resource}.
kubeclient::GroupResource Resource(std::string_view resource);

}  // namespace vorn::api::crds::core::v1beta1
