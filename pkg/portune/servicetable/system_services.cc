/*
 * Supplies the system rows of the service table, which Services() puts last.
 */
#include "pkg/portune/servicetable/service_groups.h"

namespace vorn::portune::servicetable {

// User appears in both versions, told apart by package. Neither system package is in
// kWorkspaceScopedPackages, so WorkspaceScoped is false even for v1alpha2.
std::vector<ApiService> SystemServices() {
  return {
      {.service = "vorn.io.api.system.v1alpha1.Constants",
       .version = "v1alpha1",
       .rest_name = "Constants-v1alpha1"},
      {.service = "vorn.io.api.system.v1alpha1.AddonVersions",
       .version = "v1alpha1",
       .rest_name = "AddonVersions-v1alpha1"},
      {.service = "vorn.io.api.system.v1alpha1.User",
       .version = "v1alpha1",
       .rest_name = "User-v1alpha1"},
      {.service = "vorn.io.api.system.v1alpha1.FeatureGates",
       .version = "v1alpha1",
       .rest_name = "FeatureGates-v1alpha1"},
      {.service = "vorn.io.api.system.v1alpha2.User",
       .version = "v1alpha2",
       .rest_name = "User-v1alpha2"},
  };
}

}  // namespace vorn::portune::servicetable
