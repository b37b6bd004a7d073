// Makes the sandbox API server hold the custom resources of the product and
// of the global-management product, in every cluster it serves.
#pragma once

#include "sandbox/kube/api_server.h"

namespace vorn::sandbox::crds {

// core.vorn.io v1beta1 and v1alpha1, batch.vorn.io v1alpha1.
void RegisterProductResources(kube::ApiServer& server);
// ombrix.io v1alpha1 and v1alpha2.
void RegisterOmbrixResources(kube::ApiServer& server);

}  // namespace vorn::sandbox::crds
