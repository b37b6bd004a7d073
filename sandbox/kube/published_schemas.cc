/*
 * Turns the schemas carried by a list of resource types into OpenAPI documents: JSON for v2 and
 * v3, and protobuf wire bytes for v2. Types whose schema is null are skipped in all of them. On
 * the v2 path OpenApiV2Document rewrites each schema and OpenApiV2Protobuf encodes the resulting
 * JSON by hand, without generated message classes. On the v3 path the root builds each
 * group-version's document just to hash it, so the root and the documents it points to have to
 * come from the same types. Nothing is kept between calls.
 */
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

// Group "apps" with v1 gives "apis/apps/v1"; an empty group gives "api/v1". There is no leading
// slash, so callers put in their own.
std::string PathOf(const ResourceType& t) {
  return t.group.empty() ? absl::StrCat("api/", t.version) : absl::StrCat("apis/", t.group, "/", t.version);
}

// "core.vorn.io" v1beta1 EdgeUnit: "io.vorn.core.v1beta1.EdgeUnit", as the
// API server names the schemas of custom resources.
std::string SchemaName(const ResourceType& t, const std::string& kind) {
  // SkipEmpty matters for the empty group: with v1 and Pod the name is "v1.Pod", where a plain
  // split would leave an empty part and give ".v1.Pod".
  std::vector<std::string> parts = absl::StrSplit(t.group, '.', absl::SkipEmpty());
  std::reverse(parts.begin(), parts.end());
  parts.push_back(t.version);
  parts.push_back(kind);
  return absl::StrJoin(parts, ".");
}

// An array of one, the form schemas carry. The list route in OpenApiV3Document takes a bare object
// and so uses element 0.
Json GroupVersionKind(const ResourceType& t, const std::string& kind) {
  return Json::array({Json{{"group", t.group}, {"kind", kind}, {"version", t.version}}});
}

// A v3 schema as v2 can say it: a value that may be null has no type (and
// so nothing typed below it), as the API server publishes it.
Json ForV2(const Json& schema) {
  if (!schema.is_object()) return schema;
  Json out = Json::object();
  for (const auto& [key, value] : schema.items()) {
    // Dropped from the copy only; the check after the loop reads it from the source schema.
    if (key == "nullable") continue;
    if (key == "properties") {
      out[key] = Json::object();
      // Property names are walked apart from keywords, so a property that happens to be called
      // "nullable" or "items" is kept as a property.
      for (const auto& [name, sub] : value.items()) out[key][name] = ForV2(sub);
    } else if (key == "items" || (key == "additionalProperties" && value.is_object())) {
      out[key] = ForV2(value);
    } else {
      out[key] = value;
    }
  }
  // Runs after the copy so that it can remove what the loop wrote: {"type": "string", "nullable":
  // true, "description": "x"} ends as {"description": "x"}.
  if (schema.value("nullable", false)) {
    for (const char* key : {"type", "items", "properties", "additionalProperties"}) out.erase(key);
  }
  return out;
}

void Varint(std::string& out, uint64_t v) {
  // Seven bits at a time, lowest first, with the top bit set on every byte but the last: 300
  // becomes 0xAC 0x02.
  while (v >= 0x80) {
    out.push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// A length-delimited field.
std::string Field(int number, std::string_view bytes) {
  std::string out;
  // The tag is the field number shifted by three, with wire type 2 in the low bits. Field 25 gives
  // 202, which itself takes two varint bytes, 0xCA 0x01.
  Varint(out, static_cast<uint64_t>(number) << 3 | 2);
  Varint(out, bytes.size());
  out.append(bytes);
  return out;
}

std::string BoolField(int number, bool value) {
  std::string out;
  // Wire type 0, a bare varint with no length before it: field 2 set to true is 0x10 0x01.
  Varint(out, static_cast<uint64_t>(number) << 3);
  Varint(out, value ? 1 : 0);
  return out;
}

// Declared ahead because NamedSchemaProto and SchemaProto call each other to follow nested
// schemas.
std::string SchemaProto(const Json& s);

// NamedSchema{name: 1, value: 2}.
std::string NamedSchemaProto(const std::string& name, const Json& schema) {
  return Field(1, name) + Field(2, SchemaProto(schema));
}

// openapi.v2.Schema: $ref 1, format 2, description 4, required 19,
// additionalProperties 21 {schema 1 | boolean 2}, type 22 {value 1}, items 23
// {schema 1}, properties 25 {NamedSchema 1}, vendor extensions 31 {name 1,
// value 2 {yaml 2}}.
std::string SchemaProto(const Json& s) {
  std::string out;
  if (!s.is_object()) return out;
  auto text = [&](const char* key, int number) {
    if (s.contains(key) && s[key].is_string()) out += Field(number, s[key].get<std::string>());
  };
  text("$ref", 1);
  text("format", 2);
  text("description", 4);
  for (const auto& r : s.value("required", Json::array())) {
    if (r.is_string()) out += Field(19, r.get<std::string>());
  }
  if (s.contains("additionalProperties")) {
    const Json& a = s["additionalProperties"];
    if (a.is_object()) out += Field(21, Field(1, SchemaProto(a)));
    // False is written out too, so that a reader can tell it from an absent keyword.
    if (a.is_boolean()) out += Field(21, BoolField(2, a.get<bool>()));
  }
  if (s.contains("type") && s["type"].is_string()) out += Field(22, Field(1, s["type"].get<std::string>()));
  if (s.contains("items") && s["items"].is_object()) out += Field(23, Field(1, SchemaProto(s["items"])));
  if (s.contains("properties") && s["properties"].is_object()) {
    std::string props;
    // Each property is wrapped twice: NamedSchemaProto pairs name and schema, and the outer field
    // 1 makes that pair one entry of the repeated list inside field 25.
    for (const auto& [name, sub] : s["properties"].items()) props += Field(1, NamedSchemaProto(name, sub));
    out += Field(25, props);
  }
  for (const auto& [key, value] : s.items()) {
    // YAML reads JSON text as it is.
    if (key.starts_with("x-")) out += Field(31, Field(1, key) + Field(2, Field(2, kubeclient::DumpJson(value))));
  }
  return out;
}

}  // namespace

Json OpenApiV2Document(const std::vector<ResourceType>& types) {
  Json definitions = Json::object();
  for (const ResourceType& t : types) {
    if (t.schema.is_null()) continue;
    Json schema = ForV2(t.schema);
    // Set after ForV2 and on its copy, so the type's own schema stays as it was.
    schema["x-kubernetes-group-version-kind"] = GroupVersionKind(t, t.kind);
    definitions[SchemaName(t, t.kind)] = std::move(schema);
  }
  return Json{{"swagger", "2.0"},
              {"info", {{"title", "Kubernetes"}, {"version", "v1.27.0-sandbox"}}},
              {"paths", Json::object()},
              {"definitions", definitions}};
}

std::string OpenApiV2Protobuf(const Json& document) {
  std::string out = Field(1, document.value("swagger", "2.0"));
  const Json info = document.value("info", Json::object());
  out += Field(2, Field(1, info.value("title", "")) + Field(2, info.value("version", "")));
  // Document.definitions is field 9, a list of NamedSchema under field 1.
  std::string definitions;
  // Held in a local because items() refers to the object it is called on; a temporary would be
  // gone before the loop read it.
  const Json named = document.value("definitions", Json::object());
  for (const auto& [name, schema] : named.items()) {
    definitions += Field(1, NamedSchemaProto(name, schema));
  }
  if (!definitions.empty()) out += Field(9, definitions);
  return out;
}

Json OpenApiV3Root(const std::vector<ResourceType>& types, const std::string& url_prefix) {
  Json paths = Json::object();
  for (const ResourceType& t : types) {
    if (t.schema.is_null()) continue;
    const std::string path = PathOf(t);
    // Types of one group-version share a document, so the first with a schema adds the entry for
    // all of them.
    if (paths.contains(path)) continue;
    // Has a value here: t carries a schema and its path matches, so at least its own schemas are
    // in the document.
    auto doc = OpenApiV3Document(types, path);
    // The hash makes the address change when the content does, so a client that caches by address
    // fetches the new document. std::hash promises equal results only within one run of the
    // program.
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
    // The types carry a schema for the kind alone, so the list's schema is made here. Its $ref has
    // to spell the same SchemaName the kind was stored under just above.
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
