/*
 * Converts device models in both directions between the API's protobuf message and the JSON text
 * of the KubeEdge object, with the plain DeviceModel struct as the step between. Writing fills the
 * struct from the message, turning enum numbers into names, and ToJSON lays it out as keys.
 * Reading parses the text, lets ReadModel fill the struct and then turns names back into numbers.
 * The readers stop at the first field of a wrong type, and the public function wraps that error,
 * like a parse error, in one Internal status.
 */
#include "pkg/portune/biz/device/device_model_object.h"

#include "absl/strings/str_cat.h"
#include "pkg/integration/kube/meta_conversions.h"
#include "pkg/kubeclient/machinery/json.h"
#include "pkg/portune/biz/device/device_object.h"
#include "pkg/portune/biz/device/object_json.h"

namespace vorn::portune::biz::device {
namespace {

// An undefined number is written as its digits.
template <class Enum>
std::string EnumName(Enum value, const google::protobuf::EnumDescriptor* descriptor) {
  const auto* v = descriptor->FindValueByNumber(static_cast<int>(value));
  return v ? v->name() : std::to_string(static_cast<int>(value));
}

// The match is exact: "int" does not find INT, and an absent field, read as an empty string, finds
// nothing either; both give 0. So do digits that EnumName wrote for an undefined number, so such a
// value does not survive a round trip.
int EnumNumber(const std::string& name, const google::protobuf::EnumDescriptor* descriptor) {
  const auto* v = descriptor->FindValueByName(name);
  return v ? v->number() : 0;
}

// Leaving the key out loses nothing, since ReadString turns a missing key back into the empty
// string.
void SetIfNotEmpty(ObjectJson& j, const char* key, const std::string& value) {
  if (!value.empty()) j[key] = value;
}

ObjectJson ToJSON(const DeviceModel& m) {
  ObjectJson j = ObjectJson::object();
  SetIfNotEmpty(j, "kind", m.kind);
  SetIfNotEmpty(j, "apiVersion", m.api_version);
  j["metadata"] = m.metadata;
  ObjectJson spec = ObjectJson::object();
  // A model without properties is written as "spec":{} and not with an empty "properties" array.
  if (!m.spec.properties.empty()) {
    ObjectJson props = ObjectJson::array();
    for (const ModelProperty& p : m.spec.properties) {
      ObjectJson pj = ObjectJson::object();
      SetIfNotEmpty(pj, "name", p.name);
      SetIfNotEmpty(pj, "description", p.description);
      SetIfNotEmpty(pj, "type", p.type);
      SetIfNotEmpty(pj, "accessMode", p.access_mode);
      SetIfNotEmpty(pj, "minimum", p.minimum);
      SetIfNotEmpty(pj, "maximum", p.maximum);
      SetIfNotEmpty(pj, "unit", p.unit);
      props.push_back(std::move(pj));
    }
    spec["properties"] = std::move(props);
  }
  SetIfNotEmpty(spec, "protocol", m.spec.protocol);
  j["spec"] = std::move(spec);
  return j;
}

absl::Status TypeError(const std::string& path, const ObjectJson& got, std::string_view want) {
  return absl::InvalidArgumentError(
      absl::StrCat("cannot unmarshal ", got.type_name(), " into field ", path, " of type ", std::string(want)));
}

// A missing key and a null both leave `out` as it was, so the struct's empty default stands.
// Nothing is converted: a number 0 is an error, not the text "0". The path only serves the
// message: "spec" and "protocol" give spec.protocol, an empty path the bare key.
absl::Status ReadString(const ObjectJson& obj, const char* key, const std::string& path, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return absl::OkStatus();
  if (!it->is_string()) return TypeError(path.empty() ? key : path + "." + key, *it, "string");
  out = it->get<std::string>();
  return absl::OkStatus();
}

// Keys not looked up here, such as status, are ignored. On an error `m` may be partly filled and
// must be dropped.
absl::Status ReadModel(const ObjectJson& j, DeviceModel& m) {
  if (j.is_null()) return absl::OkStatus();
  if (!j.is_object()) return TypeError("", j, "DeviceModel");
  if (auto st = ReadString(j, "kind", "", m.kind); !st.ok()) return st;
  if (auto st = ReadString(j, "apiVersion", "", m.api_version); !st.ok()) return st;
  if (auto it = j.find("metadata"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return TypeError("metadata", *it, "ObjectMeta");
    if (auto st = kubeclient::FromJson(*it, m.metadata); !st.ok()) return st;
  }
  auto spec = j.find("spec");
  // A missing spec is valid and ends the reading, so fields outside spec have to be read above
  // this line. The same holds below for spec's own fields and a missing properties list.
  if (spec == j.end() || spec->is_null()) return absl::OkStatus();
  if (!spec->is_object()) return TypeError("spec", *spec, "DeviceModelSpec");
  if (auto st = ReadString(*spec, "protocol", "spec", m.spec.protocol); !st.ok()) return st;
  auto props = spec->find("properties");
  if (props == spec->end() || props->is_null()) return absl::OkStatus();
  if (!props->is_array()) return TypeError("spec.properties", *props, "[]ModelProperty");
  for (const auto& pj : *props) {
    ModelProperty p;
    // A null element stays in the list as an empty property, which keeps the positions of the
    // others.
    if (!pj.is_null()) {
      if (!pj.is_object()) return TypeError("spec.properties", pj, "ModelProperty");
      const std::string at = "spec.properties";
      // The pointers aim into this round's `p`, so it may be moved into the model only after the
      // loop. The order of the table decides which of several bad fields is reported.
      for (auto [key, out] : {std::pair<const char*, std::string*>{"name", &p.name},
                              {"description", &p.description},
                              {"type", &p.type},
                              {"accessMode", &p.access_mode},
                              {"minimum", &p.minimum},
                              {"maximum", &p.maximum},
                              {"unit", &p.unit}}) {
        if (auto st = ReadString(pj, key, at, *out); !st.ok()) return st;
      }
    }
    m.spec.properties.push_back(std::move(p));
  }
  return absl::OkStatus();
}

}  // namespace

absl::StatusOr<std::string> ConvDeviceModelCoreToCRJSON(const apiv1beta1::DeviceModel& model,
                                                        std::string_view version) {
  DeviceModel m;
  m.kind = kDeviceModelKind;
  m.api_version = absl::StrCat(kDeviceGroup, "/", std::string(version));
  m.metadata = integration::kube::ToKubeMetadata(model.has_metadata() ? &model.metadata() : nullptr);
  m.spec.protocol = model.spec().protocol();
  // An enum field left unset has the number 0 and is still written by name, so a property with
  // just a name also gets type INT and accessMode ReadOnly.
  for (const auto& p : model.spec().properties()) {
    m.spec.properties.push_back(ModelProperty{
        .name = p.name(),
        .description = p.description(),
        .type = EnumName(p.type(), apiv1beta1::ModelPropertyType_descriptor()),
        .access_mode = EnumName(p.accessmode(), apiv1beta1::AccessMode_descriptor()),
        .minimum = p.minimum(),
        .maximum = p.maximum(),
        .unit = p.unit(),
    });
  }
  return WriteJSON(ToJSON(m));
}

absl::StatusOr<apiv1beta1::DeviceModel> ConvDeviceModelCoreToView(std::string_view object_json) {
  DeviceModel m;
  absl::Status st;
  auto parsed = kubeclient::ParseJson(object_json);
  st = parsed.ok() ? ReadModel(*parsed, m) : parsed.status();
  if (!st.ok())
    return absl::InternalError(absl::StrCat("failed to parse device model CR: ", std::string(st.message())));
  apiv1beta1::DeviceModel out;
  out.set_apiversion(m.api_version);
  out.set_kind(m.kind);
  if (auto meta = integration::kube::ToProtoMetadata(&m.metadata)) *out.mutable_metadata() = std::move(*meta);
  // Taken even when the object had no spec, so the message then carries an empty spec, not an
  // unset one.
  auto* spec = out.mutable_spec();
  spec->set_protocol(m.spec.protocol);
  for (const ModelProperty& p : m.spec.properties) {
    auto* v = spec->add_properties();
    v->set_name(p.name);
    v->set_description(p.description);
    v->set_type(
        static_cast<apiv1beta1::ModelPropertyType>(EnumNumber(p.type, apiv1beta1::ModelPropertyType_descriptor())));
    v->set_accessmode(
        static_cast<apiv1beta1::AccessMode>(EnumNumber(p.access_mode, apiv1beta1::AccessMode_descriptor())));
    v->set_minimum(p.minimum);
    v->set_maximum(p.maximum);
    v->set_unit(p.unit);
  }
  return out;
}

}  // namespace vorn::portune::biz::device
