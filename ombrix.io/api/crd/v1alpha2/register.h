// Registration of ombrix.io/v1alpha2 in a type registry.
#pragma once

#include <string_view>

#include "absl/status/status.h"
#include "pkg/kubeclient/machinery/group_version.h"
#include "pkg/kubeclient/machinery/scheme.h"

namespace ombrix::api::crd::v1alpha2 {

inline const vorn::kubeclient::GroupVersion SchemeGroupVersion{"ombrix.io", "v1alpha2"};

// Registers GProductResource, each with its list kind, then
// the option and watch-event kinds. Never fails on a fresh registry.
absl::Status AddToScheme(vorn::kubeclient::Scheme& scheme);

// {"ombrix.io", resource}: the version is not part of it.
vorn::kubeclient::GroupResource Resource(std::string_view resource);

}  // namespace ombrix::api::crd::v1alpha2
