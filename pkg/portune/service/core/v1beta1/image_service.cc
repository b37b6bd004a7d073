/*
 * Builds the image service around one image client and hangs its handlers on the registry entry
 * for the v1beta1 Image name.
 */
#include "pkg/portune/service/core/v1beta1/image_service.h"

namespace vorn::portune::service::core::v1beta1 {

std::shared_ptr<ImageService> NewImageService(std::shared_ptr<biz::image::ImageClient> quarnImageCli) {
  // No visible-resources source is passed here.
  return std::make_shared<ImageService>(std::move(quarnImageCli), nullptr);
}

void RegisterImageServer(grpcserver::ServiceRegistry& registry, std::shared_ptr<ImageService> service) {
  ImageService::Handle(registry.RegisterService("vorn.io.api.core.v1beta1.Image"), std::move(service));
}

}  // namespace vorn::portune::service::core::v1beta1
