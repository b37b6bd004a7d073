// The RPCs of the devices and device-models services, the same under either
// API version's service name.
#pragma once

#include <tuple>

#include "pkg/portune/biz/device/device_model_service.h"
#include "pkg/portune/biz/device/device_service.h"
#include "pkg/ports/rpc_list.h"

namespace vorn::portune::biz::device {

// Pairs each RPC name with its method as plain data, without needing a service object. The names
// repeat those registered by HandleDeviceRPCs and have to stay in step with them.
inline auto DeviceRpcs() {
  using S = DeviceService;
  // A tuple, since the methods take different request and response types and their pointers
  // therefore differ in type.
  return std::tuple{ports::Rpc{"ListClusterDevices", &S::ListClusterDevices},
                    ports::Rpc{"ListDevices", &S::ListDevices},
                    ports::Rpc{"GetDevice", &S::GetDevice},
                    ports::Rpc{"CreateDevice", &S::CreateDevice},
                    ports::Rpc{"UpdateDevice", &S::UpdateDevice},
                    ports::Rpc{"DeleteDevice", &S::DeleteDevice},
                    ports::Rpc{"BindNode", &S::BindNode},
                    ports::Rpc{"BatchDeleteDevices", &S::BatchDeleteDevices},
                    ports::Rpc{"PatchDevices", &S::PatchDevices}};
}

// The device-model counterpart, to be kept in step with HandleDeviceModelRPCs.
inline auto DeviceModelRpcs() {
  using S = DeviceModelService;
  // The pointers are unbound members of DeviceModelService; calling one takes an instance.
  return std::tuple{ports::Rpc{"ListClusterDeviceModels", &S::ListClusterDeviceModels},
                    ports::Rpc{"ListDeviceModels", &S::ListDeviceModels},
                    ports::Rpc{"GetDeviceModel", &S::GetDeviceModel},
                    ports::Rpc{"CreateDeviceModel", &S::CreateDeviceModel},
                    ports::Rpc{"UpdateDeviceModel", &S::UpdateDeviceModel},
                    ports::Rpc{"DeleteDeviceModel", &S::DeleteDeviceModel},
                    ports::Rpc{"BatchDeleteDeviceModels", &S::BatchDeleteDeviceModels}};
}

}  // namespace vorn::portune::biz::device
