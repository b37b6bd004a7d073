#include "sandbox/kube/published_schemas.h"

#include <functional>
#include <map>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"

namespace vorn::sandbox::kube {
namespace {

using kubeclient::Json;

std::string PathOf(const ResourceType& t) {
  return t.group.empty() ? absl::StrCat("api/", t.version) : absl::StrCat("apis/", t.group, "/", t.version);
}

// "core.vorn.io" v1beta1 EdgeUnit: "io.vorn.core.v1beta1.EdgeUnit", as the
// API server names the schemas of custom resources.
std::string SchemaName(const ResourceType& t, const std::string& kind) {
  std::vector<std::string> parts = absl::StrSplit(t.group, '.', absl::SkipEmpty());
  std::reverse(parts.begin(), parts.end());
  parts.push_back(t.version);
  parts.push_back(kind);
  return absl::StrJoin(parts, ".");
}

Json GroupVersionKind(const ResourceType& t, const std::string& kind) {
  return Json::array({Json{{"group", t.group}, {"kind", kind}, {"version", t.version}}});
}

}  // namespace

Json OpenApiV3Root(const std::vector<ResourceType>& types, const std::string& url_prefix) {
  Json paths = Json::object();
  for (const ResourceType& t : types) {
    if (t.schema.is_null()) continue;
    const std::string path = PathOf(t);
    if (paths.contains(path)) continue;
    auto doc = OpenApiV3Document(types, path);
    const std::string hash = absl::StrCat(std::hash<std::string>{}(kubeclient::DumpJson(*doc)));
    paths[path] = Json{{"serverRelativeURL", absl::StrCat(url_prefix, "/openapi/v3/", path, "?hash=", hash)}};
  }
  return Json{{"paths", paths}};
}

std::optional<Json> OpenApiV3Document(const std::vector<ResourceType>& types, const std::string& group_version_path) {
  Json schemas = Json::object();
  Json paths = Json::object();
  for (const ResourceType& t : types) {
    if (t.schema.is_null() || PathOf(t) != group_version_path) continue;
    // kubectl explain finds a resource's kind by the list route of its
    // plural, across namespaces for a namespaced one.
    paths[absl::StrCat("/", group_version_path, "/", t.plural)] =
        Json{{"get",
              {{"description", absl::StrCat("list or watch objects of kind ", t.kind)},
               {"operationId", absl::StrCat("list", t.kind)},
               {"x-kubernetes-action", "list"},
               {"x-kubernetes-group-version-kind", GroupVersionKind(t, t.kind)[0]}}}};
    Json schema = t.schema;
    schema["x-kubernetes-group-version-kind"] = GroupVersionKind(t, t.kind);
    schemas[SchemaName(t, t.kind)] = schema;
    schemas[SchemaName(t, t.list_kind)] = Json{
        {"description", absl::StrCat(t.list_kind, " is a list of ", t.kind)},
        {"type", "object"},
        {"required", Json::array({"items"})},
        {"properties",
         {{"apiVersion", {{"type", "string"}}},
          {"kind", {{"type", "string"}}},
          {"metadata", {{"type", "object"}}},
          {"items",
           {{"type", "array"},
            {"items", {{"$ref", absl::StrCat("#/components/schemas/", SchemaName(t, t.kind))}}}}}}},
        {"x-kubernetes-group-version-kind", GroupVersionKind(t, t.list_kind)}};
  }
  if (schemas.empty()) return std::nullopt;
  return Json{{"openapi", "3.0.0"},
              {"info", {{"title", "Kubernetes CRD Swagger"}, {"version", "v0.1.0"}}},
              {"paths", paths},
              {"components", {{"schemas", schemas}}}};
}

}  // namespace vorn::sandbox::kube
