// Core v1 kinds the programs use: ConfigMap, Secret, Namespace.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pkg/kubeclient/machinery/meta.h"
#include "pkg/kubeclient/machinery/resource.h"

namespace vorn::kubeclient::inline machinery {

// The two maps stay separate because data is written as it is, while binary_data passes through
// base64. Each is left out of the JSON when empty.
struct ConfigMap {
  TypeMeta type_meta;
  ObjectMeta metadata;
  // Three states: unset, false and true, with unset unequal to false.
  std::optional<bool> immutable;
  std::map<std::string, std::string> data;
  std::map<std::string, std::string> binary_data;  // raw bytes; base64 in JSON
  friend bool operator==(const ConfigMap&, const ConfigMap&) = default;
};

// Values in data must be raw bytes. Putting base64 text there would encode it a second time: "foo"
// given as "Zm9v" would be written as "Wm05dg==".
struct Secret {
  TypeMeta type_meta;
  ObjectMeta metadata;
  std::optional<bool> immutable;
  std::map<std::string, std::string> data;  // raw bytes; base64 in JSON
  std::map<std::string, std::string> string_data;
  std::string type;
  friend bool operator==(const Secret&, const Secret&) = default;
};

// Holds one field each from spec and status, so other keys found there are dropped when an object
// is read and written back.
struct Namespace {
  TypeMeta type_meta;
  ObjectMeta metadata;
  std::vector<std::string> spec_finalizers;
  std::string status_phase;
  friend bool operator==(const Namespace&, const Namespace&) = default;
};

void to_json(Json& j, const ConfigMap& v);
void from_json(const Json& j, ConfigMap& v);
void to_json(Json& j, const Secret& v);
void from_json(const Json& j, Secret& v);
void to_json(Json& j, const Namespace& v);
void from_json(const Json& j, Namespace& v);

template <>
struct ResourceTraits<ConfigMap> {
  static constexpr ResourceInfo kInfo{"", "v1", "ConfigMap", "ConfigMapList", "configmaps", "configmap", true, false};
};
template <>
struct ResourceTraits<Secret> {
  static constexpr ResourceInfo kInfo{"", "v1", "Secret", "SecretList", "secrets", "secret", true, false};
};
template <>
struct ResourceTraits<Namespace> {
  static constexpr ResourceInfo kInfo{"", "v1", "Namespace", "NamespaceList", "namespaces", "namespace", false, true};
};

// Base64 maps of binary data.
Json EncodeBinaryMap(const std::map<std::string, std::string>& m);
// Throws std::invalid_argument on a bad entry, so call it where exceptions are caught, as FromJson
// does.
std::map<std::string, std::string> DecodeBinaryMap(const Json& j);

}  // namespace vorn::kubeclient::machinery
