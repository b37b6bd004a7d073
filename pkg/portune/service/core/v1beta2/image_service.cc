/*
 * Builds the workspace-scoped image service from its two clients and places its handlers under the
 * Image service name, leaving the request handling to the shared template.
 */
#include "pkg/portune/service/core/v1beta2/image_service.h"

namespace vorn::portune::service::core::v1beta2 {

std::shared_ptr<ImageService> NewImageService(
    std::shared_ptr<integration::userresources::VisibleWorkspaceResources> wscli,
    std::shared_ptr<biz::image::ImageClient> quarnImageCli) {
  // The constructor takes the image client first, the reverse of this function's parameters.
  return std::make_shared<ImageService>(std::move(quarnImageCli), std::move(wscli));
}

void RegisterImageServer(grpcserver::ServiceRegistry& registry, std::shared_ptr<ImageService> service) {
  ImageService::Handle(registry.RegisterService("vorn.io.api.core.v1beta2.Image"), std::move(service));
}

}  // namespace vorn::portune::service::core::v1beta2
