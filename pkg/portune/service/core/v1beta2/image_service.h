// The workspace-scoped Image service of vorn.io.api.core.v1beta2.
#pragma once

#include <memory>

#include "core/v1beta2/image/image.pb.h"
#include "pkg/integration/userresources/workspace_resources.h"
#include "pkg/portune/biz/image/image_service.h"
#include "pkg/portune/servicetable/service_table.h"

namespace vorn::portune::service::core::v1beta2 {

// Binds the shared biz image service to the v1beta2 request messages. It lists requests alone; the
// calls in the tests fill corvale response types, which belong to no version of this API.
struct ImageMessages {
  using DetectCorvaleRequest = ::vorn::io::api::core::v1beta2::image::DetectCorvaleRequest;
  using ListRegistriesRequest = ::vorn::io::api::core::v1beta2::image::ListRegistriesRequest;
  using ListProjectsRequest = ::vorn::io::api::core::v1beta2::image::ListProjectsRequest;
  using ListRepositoriesRequest = ::vorn::io::api::core::v1beta2::image::ListRepositoriesRequest;
  using ListArtifactsRequest = ::vorn::io::api::core::v1beta2::image::ListArtifactsRequest;
  // Derived from the package name at compile time, where EdgeUnitMessages sets the flag by hand.
  static constexpr bool kWorkspaceScoped = servicetable::PackageChecksReach("vorn.io.api.core.v1beta2");
};

using ImageService = biz::image::ImageService<ImageMessages>;

}  // namespace vorn::portune::service::core::v1beta2
