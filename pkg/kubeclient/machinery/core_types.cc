/*
 * Converts ConfigMap, Secret and Namespace objects to and from Kubernetes JSON. Binary values are
 * raw bytes in the structs and base64 in the JSON, and EncodeBinaryMap and DecodeBinaryMap
 * translate between the two for both kinds that carry them. Namespace flattens its nested spec and
 * status into two fields.
 */
#include "pkg/kubeclient/machinery/core_types.h"

#include <stdexcept>

#include "absl/strings/escaping.h"

namespace vorn::kubeclient::inline machinery {

Json EncodeBinaryMap(const std::map<std::string, std::string>& m) {
  Json j = Json::object();
  for (const auto& [k, v] : m) j[k] = absl::Base64Escape(v);
  return j;
}

// Anything but an object, null included, gives an empty map without an error. Within an object, a
// value that is not a string or not base64 fails the whole map.
std::map<std::string, std::string> DecodeBinaryMap(const Json& j) {
  std::map<std::string, std::string> out;
  if (!j.is_object()) return out;
  for (auto it = j.begin(); it != j.end(); ++it) {
    std::string raw;
    if (!it->is_string() || !absl::Base64Unescape(it->get<std::string>(), &raw)) {
      // Names the key but not the value, so the content of a Secret stays out of the error text.
      throw std::invalid_argument("illegal base64 data in " + it.key());
    }
    out[it.key()] = std::move(raw);
  }
  return out;
}

void to_json(Json& j, const ConfigMap& v) {
  j = Json::object();
  WriteTypeMeta(j, v.type_meta);
  j["metadata"] = v.metadata;
  WriteOptional(j, "immutable", v.immutable);
  SetIfNotEmpty(j, "data", v.data);
  if (!v.binary_data.empty()) j["binaryData"] = EncodeBinaryMap(v.binary_data);
}

void from_json(const Json& j, ConfigMap& v) {
  v = {};
  ReadTypeMeta(j, v.type_meta);
  ReadField(j, "metadata", v.metadata);
  ReadField(j, "immutable", v.immutable);
  ReadField(j, "data", v.data);
  if (auto it = j.find("binaryData"); it != j.end()) v.binary_data = DecodeBinaryMap(*it);
}

void to_json(Json& j, const Secret& v) {
  j = Json::object();
  WriteTypeMeta(j, v.type_meta);
  j["metadata"] = v.metadata;
  WriteOptional(j, "immutable", v.immutable);
  // Only data is encoded; stringData below goes out as plain text.
  if (!v.data.empty()) j["data"] = EncodeBinaryMap(v.data);
  SetIfNotEmpty(j, "stringData", v.string_data);
  SetIfNotEmpty(j, "type", v.type);
}

void from_json(const Json& j, Secret& v) {
  v = {};
  ReadTypeMeta(j, v.type_meta);
  ReadField(j, "metadata", v.metadata);
  ReadField(j, "immutable", v.immutable);
  if (auto it = j.find("data"); it != j.end()) v.data = DecodeBinaryMap(*it);
  ReadField(j, "stringData", v.string_data);
  ReadField(j, "type", v.type);
}

void to_json(Json& j, const Namespace& v) {
  j = Json::object();
  WriteTypeMeta(j, v.type_meta);
  j["metadata"] = v.metadata;
  // Both spec and status are set even when nothing is in them, so a bare namespace still has
  // "spec": {} and "status": {}.
  Json spec = Json::object();
  SetIfNotEmpty(spec, "finalizers", v.spec_finalizers);
  j["spec"] = spec;
  Json status = Json::object();
  SetIfNotEmpty(status, "phase", v.status_phase);
  j["status"] = status;
}

void from_json(const Json& j, Namespace& v) {
  v = {};
  ReadTypeMeta(j, v.type_meta);
  ReadField(j, "metadata", v.metadata);
  // The type check lets a null or otherwise malformed spec pass as if it were absent.
  if (auto s = j.find("spec"); s != j.end() && s->is_object()) ReadField(*s, "finalizers", v.spec_finalizers);
  if (auto s = j.find("status"); s != j.end() && s->is_object()) ReadField(*s, "phase", v.status_phase);
}

}  // namespace vorn::kubeclient::machinery
