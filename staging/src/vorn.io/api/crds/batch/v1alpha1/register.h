// Registration of batch.vorn.io/v1alpha1 in a type registry.
#pragma once

#include <string_view>

#include "absl/status/status.h"
#include "pkg/integration/kube/rest_client.h"
#include "pkg/integration/kuberecord/scheme.h"

namespace vorn::api::crds::batch::v1alpha1 {

inline const integration::kube::GroupVersion SchemeGroupVersion{"batch.vorn.io", "v1alpha1"};
// The same value, for code outside this package.
inline const integration::kube::GroupVersion& GroupVersion = SchemeGroupVersion;

// Registers BatchEdgeNode, BatchEdgeNodeList, SingleJoinConfig and
// SingleJoinConfigList, then the option and watch-event kinds,
// under batch.vorn.io/v1alpha1.
absl::Status AddToScheme(integration::kuberecord::Scheme& scheme);
inline absl::Status Install(integration::kuberecord::Scheme& scheme) { return AddToScheme(scheme); }

// {"batch.vorn.io", resource}.
integration::kuberecord::GroupResource Resource(std::string_view resource);

}  // namespace vorn::api::crds::batch::v1alpha1
