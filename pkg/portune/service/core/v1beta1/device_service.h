// The platform-wide Devices and DeviceModels services of vorn.io.api.core.v1beta1,
// over KubeEdge objects of version v1beta1.
#pragma once

#include <memory>

#include "pkg/integration/userresources/workspace_resources.h"
#include "pkg/portune/biz/device/device_model_service.h"
#include "pkg/portune/biz/device/device_service.h"
#include "pkg/portune/grpcserver/service_registry.h"

namespace vorn::portune::service::core::v1beta1 {

using DeviceService = biz::device::DeviceService;
using DeviceModelService = biz::device::DeviceModelService;

std::shared_ptr<DeviceService> NewDeviceService(std::shared_ptr<biz::device::ApiextensionsClient> qrnApiextensionCli);
std::shared_ptr<DeviceModelService> NewDeviceModelService(
    std::shared_ptr<biz::device::ApiextensionsClient> qrnApiextensionCli);

// The nine RPCs under "vorn.io.api.core.v1beta1.Devices".
void RegisterDevicesServer(grpcserver::ServiceRegistry& registry, std::shared_ptr<DeviceService> service);
// The seven RPCs under "vorn.io.api.core.v1beta1.DeviceModels".
void RegisterDeviceModelsServer(grpcserver::ServiceRegistry& registry, std::shared_ptr<DeviceModelService> service);

}  // namespace vorn::portune::service::core::v1beta1
