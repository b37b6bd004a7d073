/*
 * Binds RPC names to the methods of the two services, one function for each service. Each function
 * chains its registrations on the builder it is given and shares a single implementation object
 * among them.
 */
#include "pkg/portune/biz/device/device_rpcs.h"

namespace vorn::portune::biz::device {

// The names and methods are the same nine that DeviceRpcs in the header lists, so a new RPC has to
// be added in both places.
void HandleDeviceRPCs(grpcserver::ServiceBuilder service, std::shared_ptr<DeviceService> impl) {
  service.Handle("ListClusterDevices", impl, &DeviceService::ListClusterDevices)
      .Handle("ListDevices", impl, &DeviceService::ListDevices)
      .Handle("GetDevice", impl, &DeviceService::GetDevice)
      .Handle("CreateDevice", impl, &DeviceService::CreateDevice)
      .Handle("UpdateDevice", impl, &DeviceService::UpdateDevice)
      .Handle("DeleteDevice", impl, &DeviceService::DeleteDevice)
      .Handle("BindNode", impl, &DeviceService::BindNode)
      .Handle("BatchDeleteDevices", impl, &DeviceService::BatchDeleteDevices)
      .Handle("PatchDevices", impl, &DeviceService::PatchDevices);
}

// Matches the seven entries of DeviceModelRpcs in the same way.
void HandleDeviceModelRPCs(grpcserver::ServiceBuilder service, std::shared_ptr<DeviceModelService> impl) {
  service.Handle("ListClusterDeviceModels", impl, &DeviceModelService::ListClusterDeviceModels)
      .Handle("ListDeviceModels", impl, &DeviceModelService::ListDeviceModels)
      .Handle("GetDeviceModel", impl, &DeviceModelService::GetDeviceModel)
      .Handle("CreateDeviceModel", impl, &DeviceModelService::CreateDeviceModel)
      .Handle("UpdateDeviceModel", impl, &DeviceModelService::UpdateDeviceModel)
      .Handle("DeleteDeviceModel", impl, &DeviceModelService::DeleteDeviceModel)
      .Handle("BatchDeleteDeviceModels", impl, &DeviceModelService::BatchDeleteDeviceModels);
}

}  // namespace vorn::portune::biz::device
