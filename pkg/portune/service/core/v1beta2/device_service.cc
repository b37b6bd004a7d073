/*
 * Assembles the v1beta2 device and device-model services and binds them to their registry names.
 * Each factory joins an API-extensions client, the version string and an access check built from
 * the visible workspace resources. The finished service is then handed to the matching register
 * function, which moves it into the RPC handlers.
 */
#include "pkg/portune/service/core/v1beta2/device_service.h"

#include "pkg/portune/biz/device/device_rpcs.h"

namespace vorn::portune::service::core::v1beta2 {

namespace {
// Shared by both factories, so devices and models stay on the same version.
constexpr char kVersion[] = "v1beta2";
}  // namespace

std::shared_ptr<DeviceService> NewDeviceService(
    std::shared_ptr<integration::userresources::VisibleWorkspaceResources> wscli,
    std::shared_ptr<biz::device::ApiextensionsClient> qrnApiextensionCli) {
  // The factory takes the workspace resources first, the constructor takes the client first.
  return std::make_shared<DeviceService>(std::move(qrnApiextensionCli), kVersion,
                                         biz::device::DeviceAccess(std::move(wscli)));
}

std::shared_ptr<DeviceModelService> NewDeviceModelService(
    std::shared_ptr<integration::userresources::VisibleWorkspaceResources> wscli,
    std::shared_ptr<biz::device::ApiextensionsClient> qrnApiextensionCli) {
  return std::make_shared<DeviceModelService>(std::move(qrnApiextensionCli), kVersion,
                                              biz::device::DeviceAccess(std::move(wscli)));
}

void RegisterDevicesServer(grpcserver::ServiceRegistry& registry, std::shared_ptr<DeviceService> service) {
  biz::device::HandleDeviceRPCs(registry.RegisterService("vorn.io.api.core.v1beta2.Devices"), std::move(service));
}

void RegisterDeviceModelsServer(grpcserver::ServiceRegistry& registry, std::shared_ptr<DeviceModelService> service) {
  biz::device::HandleDeviceModelRPCs(registry.RegisterService("vorn.io.api.core.v1beta2.DeviceModels"),
                                     std::move(service));
}

}  // namespace vorn::portune::service::core::v1beta2
