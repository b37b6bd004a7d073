// The KubeEdge DeviceModel object and its conversions to and from the API's
// DeviceModel message. Property types and access modes travel by name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "core/v1beta1/devicemodel.pb.h"
#include "pkg/kubeclient/machinery/meta.h"

namespace vorn::portune::biz::device {

namespace apiv1beta1 = ::vorn::io::api::core::v1beta1;

inline constexpr char kDeviceModelKind[] = "DeviceModel";
inline constexpr char kDeviceModelResource[] = "devicemodels";

struct ModelProperty {
  std::string name;
  std::string description;
  std::string type;
  std::string access_mode;
  std::string minimum;
  std::string maximum;
  std::string unit;
};

struct DeviceModelSpec {
  std::vector<ModelProperty> properties;
  std::string protocol;
};

struct DeviceModel {
  std::string kind;
  std::string api_version;
  kubeclient::ObjectMeta metadata;
  DeviceModelSpec spec;
};

// The object text of the message's metadata and spec under
// "devices.kubeedge.io/<version>".
absl::StatusOr<std::string> ConvDeviceModelCoreToCRJSON(const apiv1beta1::DeviceModel& model, std::string_view version);
// Fails (Internal) with "failed to parse device model CR: <cause>"; a type or
// access mode of another spelling reads as INT and ReadOnly.
absl::StatusOr<apiv1beta1::DeviceModel> ConvDeviceModelCoreToView(std::string_view object_json);

}  // namespace vorn::portune::biz::device
