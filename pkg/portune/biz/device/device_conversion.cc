/*
 * Maps the API's Device message to the object's structs and back, with JSON text as the form on
 * the cluster side. Outbound, the spec is built property by property and the configuration texts
 * are parsed into data; inbound, the whole object is read first and that data is written out as
 * text again. Status is carried inbound only. Each level that fails adds its own prefix to the
 * error it got from below.
 */
#include "pkg/portune/biz/device/device_conversion.h"

#include "absl/strings/str_cat.h"
#include "pkg/integration/kube/meta_conversions.h"

namespace vorn::portune::biz::device {
namespace {

// Keeps the cause's message but not its code: an InvalidArgument "x" wrapped with "step" becomes
// Internal "step: x".
absl::Status Wrap(std::string_view message, const absl::Status& cause) {
  return absl::InternalError(absl::StrCat(std::string(message), ": ", std::string(cause.message())));
}

}  // namespace

std::string DeviceAPIVersion(std::string_view version) { return absl::StrCat(kDeviceGroup, "/", std::string(version)); }

absl::StatusOr<DataJson> BuildDeviceProtocolAndVisitors(const std::string& text) {
  // Answered before the parser is asked, because an empty text is not valid JSON and would
  // otherwise be an error.
  if (text.empty()) return DataJson(nullptr);
  auto data = ReadDataJSON(text);
  if (!data.ok()) return Wrap("failed to convert the device protocolConfigData", data.status());
  // Valid JSON is not enough: "[1]" parses, then fails below for its type.
  if (data->is_null() || data->is_object()) return data;
  return Wrap("failed to convert the device protocolConfigData",
              absl::InvalidArgumentError(absl::StrCat("cannot unmarshal ", data->type_name(), " into a JSON object")));
}

absl::StatusOr<DeviceProperty> BuildDeviceProperties(const apiv1beta1::DeviceProperty& property,
                                                     const std::string& protocol_name) {
  auto visitors = BuildDeviceProtocolAndVisitors(property.visitors());
  if (!visitors.ok()) return Wrap("failed to convert the device Visitors", visitors.status());
  DeviceProperty p;
  // The wrapper is set even around null data, so a property without visitors is written with
  // "configData":null instead of losing the key.
  p.visitors.config_data = CustomizedValue{std::move(*visitors)};
  p.name = property.name();
  // Without a desired message the value keeps its default and is still written, as an empty
  // string.
  if (property.has_desired()) p.desired.value = property.desired().value();
  p.visitors.protocol_name = protocol_name;
  p.report_cycle = property.reportcycle();
  p.collect_cycle = property.collectcycle();
  p.report_to_cloud = true;
  return p;
}

// The first property that fails ends the whole conversion, so no partial spec is returned.
// Properties keep the message's order.
absl::StatusOr<DeviceSpec> BuildDeviceSpec(const apiv1beta1::DeviceSpec& spec) {
  DeviceSpec out;
  for (const auto& api_property : spec.properties()) {
    auto p = BuildDeviceProperties(api_property, spec.protocolname());
    if (!p.ok()) return Wrap("failed to convert the device properties", p.status());
    out.properties.push_back(std::move(*p));
  }
  auto protocol = BuildDeviceProtocolAndVisitors(spec.protocol());
  if (!protocol.ok()) return Wrap("failed to convert the device protocol", protocol.status());
  // Set even when the message names no model. The object then holds an empty reference, which
  // reads back as present but empty.
  out.device_model_ref = DeviceModelReference{spec.devicemodelref().name()};
  out.node_name = spec.nodename();
  out.protocol.protocol_name = spec.protocolname();
  out.protocol.config_data = CustomizedValue{std::move(*protocol)};
  return out;
}

absl::StatusOr<std::string> ConvDeviceCoreToCRJSON(const apiv1beta1::Device* device, std::string_view version) {
  if (device == nullptr || !device->has_spec()) return std::string();
  auto spec = BuildDeviceSpec(device->spec());
  if (!spec.ok()) return Wrap("faield to buildDeviceSpec", spec.status());
  Device object;
  object.kind = kDeviceKind;
  object.api_version = DeviceAPIVersion(version);
  // An unset metadata field would read as an empty default message, so its absence is passed on
  // explicitly as null.
  object.metadata = integration::kube::ToKubeMetadata(device->has_metadata() ? &device->metadata() : nullptr);
  object.spec = std::move(*spec);
  return WriteJSON(ToJSON(object));
}

absl::StatusOr<apiv1beta1::DeviceSpec> ConvDeviceSpecToView(const DeviceSpec& spec) {
  apiv1beta1::DeviceSpec out;
  out.set_nodename(spec.node_name);
  out.set_protocolname(spec.protocol.protocol_name);
  // Calling the mutable accessor marks the field as present, so it is reached only when the object
  // has a reference.
  if (spec.device_model_ref) out.mutable_devicemodelref()->set_name(spec.device_model_ref->name);
  for (const DeviceProperty& p : spec.properties) {
    auto* view = out.add_properties();
    view->set_name(p.name);
    // Marks desired as present even for an empty value, so each property in the view has one.
    view->mutable_desired()->set_value(p.desired.value);
    if (p.visitors.config_data && p.visitors.config_data->data.is_object()) {
      view->set_visitors(WriteJSON(p.visitors.config_data->data));
    }
    // The message holds 32 bits; the low half of the object's value is kept.
    view->set_reportcycle(static_cast<int32_t>(static_cast<uint32_t>(p.report_cycle)));
    // Same narrowing as above: 4294967297 is 2^32 + 1 and becomes 1, while -5 keeps its value
    // because its low 32 bits are -5 again.
    view->set_collectcycle(static_cast<int32_t>(static_cast<uint32_t>(p.collect_cycle)));
    view->set_reporttocloud(true);
  }
  if (spec.protocol.config_data) out.set_protocol(WriteJSON(spec.protocol.config_data->data));
  return out;
}

// Both sides of a twin are created through mutable accessors, so they are present in the view even
// when the object left them out.
apiv1beta1::DeviceStatus ConvDeviceStatusToView(const DeviceStatus& status) {
  apiv1beta1::DeviceStatus out;
  for (const Twin& t : status.twins) {
    auto* twin = out.add_twins();
    twin->set_propertyname(t.property_name);
    twin->mutable_observeddesired()->set_value(t.observed_desired.value);
    twin->mutable_observeddesired()->mutable_metadata()->insert(t.observed_desired.metadata.begin(),
                                                                t.observed_desired.metadata.end());
    twin->mutable_reported()->set_value(t.reported.value);
    twin->mutable_reported()->mutable_metadata()->insert(t.reported.metadata.begin(), t.reported.metadata.end());
  }
  out.set_state(status.state);
  out.set_lastonlinetime(status.last_online_time);
  out.set_reporttocloud(status.report_to_cloud);
  out.set_reportcycle(status.report_cycle);
  return out;
}

absl::StatusOr<apiv1beta1::Device> ConvDeviceCoreToView(std::string_view object_json) {
  auto object = ReadDevice(object_json);
  if (!object.ok()) return Wrap("failed to parse device CR", object.status());
  apiv1beta1::Device out;
  out.set_apiversion(object->api_version);
  out.set_kind(object->kind);
  // Metadata is moved over only when the conversion yields some; otherwise the view's field stays
  // unset.
  if (auto meta = integration::kube::ToProtoMetadata(&object->metadata)) *out.mutable_metadata() = std::move(*meta);
  auto spec = ConvDeviceSpecToView(object->spec);
  if (!spec.ok()) return Wrap("failed to convert the device spec CR to View", spec.status());
  *out.mutable_spec() = std::move(*spec);
  *out.mutable_status() = ConvDeviceStatusToView(object->status);
  return out;
}

// Fills in nothing but kind, version and node name. The node name is written even when empty,
// which is what lets the merge clear an earlier binding.
std::string ConvPatchNodeToJSON(const std::string& node_name, std::string_view version) {
  Device object;
  object.kind = kDeviceKind;
  object.api_version = DeviceAPIVersion(version);
  object.spec.node_name = node_name;
  return WriteJSON(ToJSON(object));
}

}  // namespace vorn::portune::biz::device
