// Makes the sandbox API server hold the custom resources of the product and
// of the global-management product, in every cluster it serves.
#pragma once

#include <string>

#include "absl/status/status.h"
#include "sandbox/kube/api_server.h"

namespace vorn::sandbox::crds {

// The folder of the product's CustomResourceDefinition manifests, as a
// cluster operator applies them (deploy/crds of the source tree).
std::string ProductManifestsDir();

// core.vorn.io v1beta1 and v1alpha1, batch.vorn.io v1alpha1, read from the
// manifests of `manifests_dir`, with their schemas, printer columns and short
// names.
absl::Status LoadProductResources(kube::ApiServer& server, const std::string& manifests_dir = ProductManifestsDir());
// The same; a manifest that does not load ends the program (test set-up).
void RegisterProductResources(kube::ApiServer& server);
// ombrix.io v1alpha1 and v1alpha2.
void RegisterOmbrixResources(kube::ApiServer& server);

}  // namespace vorn::sandbox::crds
