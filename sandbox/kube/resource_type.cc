/*
 * Builds ResourceType records from a client's ResourceInfo, from plain arguments for built-in
 * kinds, or from a CustomResourceDefinition object. FromInfo and TypesOfCrd leave the struct's
 * defaults for update, patch and delete behaviour, which suit custom resources, while BuiltIn
 * overrides them. StorageKeyOfCrd joins group and plural just as ResourceType::StorageKey does,
 * and the two have to stay alike for a definition to lead to its objects.
 */
#include "sandbox/kube/resource_type.h"

#include <algorithm>
#include <cctype>

#include "absl/strings/ascii.h"

namespace vorn::sandbox::kube {

ResourceType ResourceType::FromInfo(const kubeclient::ResourceInfo& info) {
  ResourceType t;
  t.group = std::string(info.group);
  t.version = std::string(info.version);
  t.kind = std::string(info.kind);
  t.list_kind = info.list_kind.empty() ? t.kind + "List" : std::string(info.list_kind);
  t.plural = std::string(info.resource);
  t.singular = std::string(info.singular);
  t.namespaced = info.namespaced;
  t.has_status = info.has_status;
  return t;
}

ResourceType ResourceType::BuiltIn(std::string group, std::string version, std::string kind, std::string plural,
                                   bool namespaced, bool has_status, bool tracks_generation) {
  ResourceType t;
  t.group = std::move(group);
  t.version = std::move(version);
  // Kind is read here and for the singular below, so it may be moved from only after both.
  t.list_kind = kind + "List";
  t.singular.resize(kind.size());
  // Taking unsigned char keeps tolower defined for bytes above 127. "DaemonSet" becomes
  // "daemonset".
  std::transform(kind.begin(), kind.end(), t.singular.begin(), [](unsigned char c) { return std::tolower(c); });
  t.kind = std::move(kind);
  t.plural = std::move(plural);
  t.namespaced = namespaced;
  t.has_status = has_status;
  t.tracks_generation = tracks_generation;
  t.allow_unconditional_update = true;
  t.strategic_merge = true;
  t.return_deleted_object = false;
  return t;
}

// A CustomResourceDefinition makes its resource served, as the real server does.
std::vector<ResourceType> TypesOfCrd(const kubeclient::Json& crd) {
  using kubeclient::Json;
  std::vector<ResourceType> out;
  // value() returns a temporary; binding it to a const reference keeps it alive to the end of the
  // function.
  const Json& spec = crd.value("spec", Json::object());
  const Json& names = spec.value("names", Json::object());
  for (const auto& v : spec.value("versions", Json::array())) {
    // A version that does not say whether it is served counts as served.
    if (!v.value("served", true)) continue;
    ResourceType t;
    t.group = spec.value("group", "");
    t.version = v.value("name", "");
    t.kind = names.value("kind", "");
    t.list_kind = names.value("listKind", t.kind + "List");
    t.plural = names.value("plural", "");
    t.singular = names.value("singular", absl::AsciiStrToLower(t.kind));
    t.namespaced = spec.value("scope", "Namespaced") == "Namespaced";
    t.has_status = v.contains("subresources") && v["subresources"].contains("status");
    for (const auto& s : names.value("shortNames", Json::array())) {
      if (s.is_string()) t.short_names.push_back(s.get<std::string>());
    }
    for (const auto& c : names.value("categories", Json::array())) {
      if (c.is_string()) t.categories.push_back(c.get<std::string>());
    }
    if (const Json columns = v.value("additionalPrinterColumns", Json::array()); columns.is_array()) {
      t.printer_columns = columns;
    }
    // Without a schema t.schema stays null, which the OpenAPI documents take as nothing to
    // publish.
    if (v.contains("schema") && v["schema"].is_object() && v["schema"].contains("openAPIV3Schema")) {
      t.schema = v["schema"]["openAPIV3Schema"];
    }
    // A version lacking its name, plural or kind is dropped alone; the others are still returned.
    if (!t.version.empty() && !t.plural.empty() && !t.kind.empty()) out.push_back(std::move(t));
  }
  return out;
}

std::string StorageKeyOfCrd(const kubeclient::Json& crd) {
  using kubeclient::Json;
  const Json& spec = crd.value("spec", Json::object());
  return spec.value("group", "") + "/" + spec.value("names", Json::object()).value("plural", "");
}

}  // namespace vorn::sandbox::kube
