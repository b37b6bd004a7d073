/*
 * Supplies the core rows for v1beta1 and v1beta2, the same four services in each, which Services()
 * places between the core v1alpha2 rows and the batch rows.
 */
#include "pkg/portune/servicetable/service_groups.h"

namespace vorn::portune::servicetable {

// Only the v1beta2 rows are workspace-scoped, as kWorkspaceScopedPackages lists that package and
// not v1beta1. The fields are views of string literals, so they stay valid after the vector is
// gone.
std::vector<ApiService> CoreV1betaServices() {
  return {
      {.service = "vorn.io.api.core.v1beta1.EdgeUnits",
       .version = "v1beta1",
       .rest_name = "EdgeUnits-v1beta1"},
      {.service = "vorn.io.api.core.v1beta1.Devices",
       .version = "v1beta1",
       .rest_name = "Devices-v1beta1"},
      {.service = "vorn.io.api.core.v1beta1.DeviceModels",
       .version = "v1beta1",
       .rest_name = "DeviceModels-v1beta1"},
      {.service = "vorn.io.api.core.v1beta1.Image",
       .version = "v1beta1",
       .rest_name = "Image-v1beta1"},
      {.service = "vorn.io.api.core.v1beta2.EdgeUnits",
       .version = "v1beta2",
       .rest_name = "EdgeUnits-v1beta2"},
      {.service = "vorn.io.api.core.v1beta2.Devices",
       .version = "v1beta2",
       .rest_name = "Devices-v1beta2"},
      {.service = "vorn.io.api.core.v1beta2.DeviceModels",
       .version = "v1beta2",
       .rest_name = "DeviceModels-v1beta2"},
      {.service = "vorn.io.api.core.v1beta2.Image",
       .version = "v1beta2",
       .rest_name = "Image-v1beta2"},
  };
}

}  // namespace vorn::portune::servicetable
