// The object, list and type metadata of the Kubernetes API with their JSON
// forms. Fields the records do not know are skipped when read.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pkg/kubeclient/machinery/json.h"
#include "pkg/kubeclient/machinery/time.h"

namespace vorn::kubeclient::inline machinery {

struct TypeMeta {
  std::string kind;
  std::string api_version;
  friend bool operator==(const TypeMeta&, const TypeMeta&) = default;
};

struct OwnerReference {
  std::string api_version;
  std::string kind;
  std::string name;
  std::string uid;
  std::optional<bool> controller;
  std::optional<bool> block_owner_deletion;
  friend bool operator==(const OwnerReference&, const OwnerReference&) = default;
};

struct ObjectMeta {
  std::string name;
  std::string generate_name;
  std::string namespace_;
  std::string self_link;
  std::string uid;
  std::string resource_version;
  int64_t generation = 0;
  Time creation_timestamp;
  Time deletion_timestamp;  // written only when set
  std::optional<int64_t> deletion_grace_period_seconds;
  std::map<std::string, std::string> labels;
  std::map<std::string, std::string> annotations;
  std::vector<OwnerReference> owner_references;
  std::vector<std::string> finalizers;
  // Kept as read; its entries are never interpreted.
  Json managed_fields;
  friend bool operator==(const ObjectMeta&, const ObjectMeta&) = default;
};

struct ListMeta {
  std::string self_link;
  std::string resource_version;
  std::string continue_;
  std::optional<int64_t> remaining_item_count;
  friend bool operator==(const ListMeta&, const ListMeta&) = default;
};

void to_json(Json& j, const OwnerReference& v);
void from_json(const Json& j, OwnerReference& v);
void to_json(Json& j, const ObjectMeta& v);
void from_json(const Json& j, ObjectMeta& v);
void to_json(Json& j, const ListMeta& v);
void from_json(const Json& j, ListMeta& v);

// Writes "kind" and "apiVersion" (when not empty) into j.
void WriteTypeMeta(Json& j, const TypeMeta& t);
void ReadTypeMeta(const Json& j, TypeMeta& t);

// The key of an object in caches: "namespace/name", or the name alone for
// cluster-scoped objects.
std::string ObjectKey(const ObjectMeta& meta);
std::string ObjectKey(std::string_view ns, std::string_view name);

// Reading helpers for optional members of a JSON object.
// A value of the wrong JSON type throws WrongJsonType naming the key.
template <class T>
void ReadField(const Json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  try {
    ReadJsonValue(*it, out);
  } catch (WrongJsonType& e) {
    e.Within(key);
    throw;
  }
}
template <class T>
void ReadField(const Json& j, const char* key, std::optional<T>& out) {
  out.reset();
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  T value{};
  try {
    ReadJsonValue(*it, value);
  } catch (WrongJsonType& e) {
    e.Within(key);
    throw;
  }
  out = std::move(value);
}
template <class T>
void WriteOptional(Json& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = *v;
}

}  // namespace vorn::kubeclient::machinery
