// The platform-wide Image service of vorn.io.api.core.v1beta1.
#pragma once

#include <memory>

#include "core/v1beta1/image.pb.h"
#include "pkg/integration/userresources/workspace_resources.h"
#include "pkg/portune/biz/image/image_service.h"
#include "pkg/portune/servicetable/service_table.h"

namespace vorn::portune::service::core::v1beta1 {

// Supplies the v1beta1 request types to the shared image service template as its parameter, so the
// aliases have to keep the names that the template looks up.
struct ImageMessages {
  using DetectCorvaleRequest = ::vorn::io::api::core::v1beta1::DetectCorvaleRequest;
  using ListRegistriesRequest = ::vorn::io::api::core::v1beta1::ListRegistriesRequest;
  using ListProjectsRequest = ::vorn::io::api::core::v1beta1::ListProjectsRequest;
  using ListRepositoriesRequest = ::vorn::io::api::core::v1beta1::ListRepositoriesRequest;
  using ListArtifactsRequest = ::vorn::io::api::core::v1beta1::ListArtifactsRequest;
  // Computed at compile time from the package name, so the answer follows the service table
  // instead of being a second setting to keep in step.
  static constexpr bool kWorkspaceScoped = servicetable::PackageChecksReach("vorn.io.api.core.v1beta1");
};

using ImageService = biz::image::ImageService<ImageMessages>;

}  // namespace vorn::portune::service::core::v1beta1
