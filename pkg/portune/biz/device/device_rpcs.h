// The RPC tables of the devices and device-models services, the same under
// either API version's service name.
#pragma once

#include <memory>

#include "pkg/portune/biz/device/device_model_service.h"
#include "pkg/portune/biz/device/device_service.h"
#include "pkg/portune/grpcserver/service_registry.h"

namespace vorn::portune::biz::device {

void HandleDeviceRPCs(grpcserver::ServiceBuilder service, std::shared_ptr<DeviceService> impl);
void HandleDeviceModelRPCs(grpcserver::ServiceBuilder service, std::shared_ptr<DeviceModelService> impl);

}  // namespace vorn::portune::biz::device
