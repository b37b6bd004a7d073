// Between the API's Device message and the member cluster's Device object.
// What the message cannot carry is dropped on the way: a desired value's
// metadata, a property's push method, a visitor's own protocol name. Every
// property is marked as reported to the cloud, both ways.
#pragma once

#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "core/v1beta1/device.pb.h"
#include "pkg/portune/biz/device/device_object.h"

namespace vorn::portune::biz::device {

namespace apiv1beta1 = ::vorn::io::api::core::v1beta1;

// Errors of the conversions are Internal, "<step>: <cause>" from the
// outermost step inwards.

// Configuration text to data: an empty text and JSON null give null (no
// data); anything but a JSON object fails.
absl::StatusOr<DataJson> BuildDeviceProtocolAndVisitors(const std::string& text);
// One property; the visitor gets the device's protocol name.
absl::StatusOr<DeviceProperty> BuildDeviceProperties(const apiv1beta1::DeviceProperty& property,
                                                     const std::string& protocol_name);
absl::StatusOr<DeviceSpec> BuildDeviceSpec(const apiv1beta1::DeviceSpec& spec);
// The object text of the message's metadata and spec under
// "devices.kubeedge.io/<version>"; an absent message or spec gives "".
absl::StatusOr<std::string> ConvDeviceCoreToCRJSON(const apiv1beta1::Device* device, std::string_view version);

absl::StatusOr<apiv1beta1::Device> ConvDeviceCoreToView(std::string_view object_json);
absl::StatusOr<apiv1beta1::DeviceSpec> ConvDeviceSpecToView(const DeviceSpec& spec);
apiv1beta1::DeviceStatus ConvDeviceStatusToView(const DeviceStatus& status);

// The merge document that binds a device to a node (an empty name unbinds).
std::string ConvPatchNodeToJSON(const std::string& node_name, std::string_view version);

// "devices.kubeedge.io/<version>".
std::string DeviceAPIVersion(std::string_view version);

}  // namespace vorn::portune::biz::device
