/*
 * Supplies the batch rows of the service table, five for v1alpha1 and three for v1alpha2, which
 * Services() appends after the core rows and before the system ones.
 */
#include "pkg/portune/servicetable/service_groups.h"

namespace vorn::portune::servicetable {

// The v1alpha2 package is listed in kWorkspaceScopedPackages, so those rows are workspace-scoped
// and the v1alpha1 rows are not. A rest_name may differ from its service name: NodeUpgradeJobs is
// registered as NodeUpgradeJob-v1alpha1.
std::vector<ApiService> BatchServices() {
  return {
      {.service = "vorn.io.api.batch.v1alpha1.BatchNodes",
       .version = "v1alpha1",
       .rest_name = "BatchNodes-v1alpha1"},
      {.service = "vorn.io.api.batch.v1alpha1.EdgeApp",
       .version = "v1alpha1",
       .rest_name = "EdgeApp-v1alpha1"},
      {.service = "vorn.io.api.batch.v1alpha1.NodeUpgradeJobs",
       .version = "v1alpha1",
       .rest_name = "NodeUpgradeJob-v1alpha1"},
      {.service = "vorn.io.api.batch.v1alpha1.ImagePrePullJobs",
       .version = "v1alpha1",
       .rest_name = "ImagePrePullJob-v1alpha1"},
      {.service = "vorn.io.api.batch.v1alpha1.SingleJoinConfigs",
       .version = "v1alpha1",
       .rest_name = "SingleJoinConfig-v1alpha1"},
      // Served over gRPC only: the gateway binds none of its HTTP rules.
      {.service = "vorn.io.api.batch.v1alpha2.ImagePrePullJobs",
       .version = "v1alpha2",
       .rest_name = ""},
      {.service = "vorn.io.api.batch.v1alpha2.BatchNodes",
       .version = "v1alpha2",
       .rest_name = "BatchNodes-v1alpha2"},
      {.service = "vorn.io.api.batch.v1alpha2.EdgeApp",
       .version = "v1alpha2",
       .rest_name = "EdgeApp-v1alpha2"},
  };
}

}  // namespace vorn::portune::servicetable
