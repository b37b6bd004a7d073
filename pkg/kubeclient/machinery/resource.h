// What the client machinery knows of a kind: its group, version, names,
// scope and status sub-resource; and the generic list record.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pkg/kubeclient/machinery/json.h"
#include "pkg/kubeclient/machinery/meta.h"

namespace vorn::kubeclient::inline machinery {

struct ResourceInfo {
  std::string_view group;
  std::string_view version;
  std::string_view kind;
  std::string_view list_kind;
  std::string_view resource;  // lower-case plural, as sent in paths
  std::string_view singular;  // lower-case singular, as named in listers' not-found errors
  bool namespaced = false;
  bool has_status = false;

  std::string GroupVersion() const {
    if (group.empty()) return std::string(version);
    std::string out;
    out.reserve(group.size() + 1 + version.size());
    out.append(group).append("/").append(version);
    return out;
  }
  // "/api" for the core group, "/apis" for the others.
  std::string_view ApiPath() const { return group.empty() ? "/api" : "/apis"; }
};

// Specialised for each record type of a kind:
//   template <> struct ResourceTraits<ConfigMap> { static constexpr ResourceInfo kInfo{...}; };
// The record has an `ObjectMeta metadata` member and to_json/from_json on Json.
template <class T>
struct ResourceTraits;

template <class T>
concept KubeObject = requires(T t) {
  { ResourceTraits<T>::kInfo } -> std::convertible_to<ResourceInfo>;
  { t.metadata } -> std::convertible_to<ObjectMeta>;
};

template <class T>
concept HasStatusSubresource = KubeObject<T> && ResourceTraits<T>::kInfo.has_status;

// The list kind of T: type metadata, list metadata and items.
template <class T>
struct ObjectList {
  TypeMeta type_meta;
  ListMeta metadata;
  std::vector<T> items;
  // Whether the list was ever given items (decoded from an array, or set):
  // a list that never was writes "items": null, as our peers' records
  // expect; a decoded empty array writes [].
  bool items_set = false;
};

template <class T>
void to_json(Json& j, const ObjectList<T>& v) {
  j = Json::object();
  WriteTypeMeta(j, v.type_meta);
  j["metadata"] = v.metadata;
  if (v.items.empty() && !v.items_set) {
    j["items"] = nullptr;
    return;
  }
  j["items"] = Json::array();
  for (const auto& item : v.items) j["items"].push_back(item);
}

template <class T>
void from_json(const Json& j, ObjectList<T>& v) {
  v = {};
  ReadTypeMeta(j, v.type_meta);
  ReadField(j, "metadata", v.metadata);
  if (auto it = j.find("items"); it != j.end() && it->is_array()) {
    v.items_set = true;
    v.items.reserve(it->size());
    for (const auto& item : *it) v.items.push_back(item.template get<T>());
  }
}

// A copy of obj with "kind" and "apiVersion" first and set to the given values.
Json WithTypeMeta(const Json& obj, std::string_view kind, std::string_view api_version);

}  // namespace vorn::kubeclient::machinery
