// The KubeEdge Device object as written to and read from member clusters.
// These records share some names with the API messages but are not them:
// configuration data is JSON here and text there, and the protocol name sits
// in the protocol and in every visitor here.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "pkg/kubeclient/machinery/meta.h"
#include "pkg/portune/biz/device/object_json.h"

namespace vorn::portune::biz::device {

inline constexpr char kDeviceGroup[] = "devices.kubeedge.io";
inline constexpr char kDeviceKind[] = "Device";
inline constexpr char kDeviceResource[] = "devices";

// Free-form configuration: a JSON object, or null for an absent map.
struct CustomizedValue {
  DataJson data;  // object or null; numbers are doubles
  friend bool operator==(const CustomizedValue&, const CustomizedValue&) = default;
};

// The device's protocol and a property's visitor have the same shape.
struct ProtocolConfig {
  std::string protocol_name;
  std::optional<CustomizedValue> config_data;
  friend bool operator==(const ProtocolConfig&, const ProtocolConfig&) = default;
};
using VisitorConfig = ProtocolConfig;

struct TwinProperty {
  std::string value;
  std::map<std::string, std::string> metadata;
  friend bool operator==(const TwinProperty&, const TwinProperty&) = default;
};

struct DeviceModelReference {
  std::string name;
  friend bool operator==(const DeviceModelReference&, const DeviceModelReference&) = default;
};

struct DeviceProperty {
  std::string name;
  TwinProperty desired;
  VisitorConfig visitors;
  int64_t report_cycle = 0;
  int64_t collect_cycle = 0;
  bool report_to_cloud = false;
  // Only ever read (its members were type-checked then) and written back.
  std::optional<ObjectJson> push_method;
  friend bool operator==(const DeviceProperty&, const DeviceProperty&) = default;
};

struct DeviceSpec {
  std::optional<DeviceModelReference> device_model_ref;
  std::string node_name;
  std::vector<DeviceProperty> properties;
  ProtocolConfig protocol;
  friend bool operator==(const DeviceSpec&, const DeviceSpec&) = default;
};

struct Twin {
  std::string property_name;
  TwinProperty reported;
  TwinProperty observed_desired;
  friend bool operator==(const Twin&, const Twin&) = default;
};

struct DeviceStatus {
  std::vector<Twin> twins;
  std::string state;
  std::string last_online_time;
  bool report_to_cloud = false;
  int64_t report_cycle = 0;
  friend bool operator==(const DeviceStatus&, const DeviceStatus&) = default;
};

struct Device {
  std::string kind;
  std::string api_version;
  kubeclient::ObjectMeta metadata;
  DeviceSpec spec;
  DeviceStatus status;
};

ObjectJson ToJSON(const Device& device);
ObjectJson ToJSON(const ProtocolConfig& config);
ObjectJson ToJSON(const DeviceProperty& property);
ObjectJson ToJSON(const DeviceSpec& spec);
// The configuration map alone: the object, or null.
ObjectJson ToJSON(const CustomizedValue& value);

// Reads object text; broken JSON, an empty text and a member of the wrong
// type fail with the reader's message. Unknown members are skipped.
absl::StatusOr<Device> ReadDevice(std::string_view text);

}  // namespace vorn::portune::biz::device
