/*
 * Converts the metadata records to and from JSON one member at a time, and builds the keys that
 * name objects in caches. The from_json functions clear the record, reject anything but an object,
 * then let ReadField fill in what is present. The to_json functions start from a fresh object,
 * while WriteTypeMeta adds its members to an object the caller already has.
 */
#include "pkg/kubeclient/machinery/meta.h"

namespace vorn::kubeclient::inline machinery {

void to_json(Json& j, const OwnerReference& v) {
  j = Json::object();
  // The four strings are written even when empty; the two flags below only when set, so an
  // explicit false stays distinct from unset.
  j["apiVersion"] = v.api_version;
  j["kind"] = v.kind;
  j["name"] = v.name;
  j["uid"] = v.uid;
  WriteOptional(j, "controller", v.controller);
  WriteOptional(j, "blockOwnerDeletion", v.block_owner_deletion);
}

void from_json(const Json& j, OwnerReference& v) {
  // ReadField leaves a plain field untouched when its key is missing or null, so without this
  // reset a reused record would keep old values.
  v = {};
  if (!j.is_object()) ThrowWrongJsonType(j, "object");
  ReadField(j, "apiVersion", v.api_version);
  ReadField(j, "kind", v.kind);
  ReadField(j, "name", v.name);
  ReadField(j, "uid", v.uid);
  ReadField(j, "controller", v.controller);
  ReadField(j, "blockOwnerDeletion", v.block_owner_deletion);
}

void to_json(Json& j, const ObjectMeta& v) {
  j = Json::object();
  SetIfNotEmpty(j, "name", v.name);
  SetIfNotEmpty(j, "generateName", v.generate_name);
  SetIfNotEmpty(j, "namespace", v.namespace_);
  SetIfNotEmpty(j, "selfLink", v.self_link);
  SetIfNotEmpty(j, "uid", v.uid);
  SetIfNotEmpty(j, "resourceVersion", v.resource_version);
  if (v.generation != 0) j["generation"] = v.generation;
  // Written without a zero check, unlike deletionTimestamp below.
  j["creationTimestamp"] = v.creation_timestamp;
  if (!v.deletion_timestamp.IsZero()) j["deletionTimestamp"] = v.deletion_timestamp;
  WriteOptional(j, "deletionGracePeriodSeconds", v.deletion_grace_period_seconds);
  SetIfNotEmpty(j, "labels", v.labels);
  SetIfNotEmpty(j, "annotations", v.annotations);
  SetIfNotEmpty(j, "ownerReferences", v.owner_references);
  SetIfNotEmpty(j, "finalizers", v.finalizers);
  // Reading accepts any JSON here, and a record never filled holds null, so both the type and the
  // size are tested: only a non-empty array is written.
  if (v.managed_fields.is_array() && !v.managed_fields.empty()) j["managedFields"] = v.managed_fields;
}

void from_json(const Json& j, ObjectMeta& v) {
  v = {};
  if (!j.is_object()) ThrowWrongJsonType(j, "object");
  ReadField(j, "name", v.name);
  ReadField(j, "generateName", v.generate_name);
  ReadField(j, "namespace", v.namespace_);
  ReadField(j, "selfLink", v.self_link);
  ReadField(j, "uid", v.uid);
  ReadField(j, "resourceVersion", v.resource_version);
  ReadField(j, "generation", v.generation);
  ReadField(j, "creationTimestamp", v.creation_timestamp);
  ReadField(j, "deletionTimestamp", v.deletion_timestamp);
  ReadField(j, "deletionGracePeriodSeconds", v.deletion_grace_period_seconds);
  ReadField(j, "labels", v.labels);
  ReadField(j, "annotations", v.annotations);
  ReadField(j, "ownerReferences", v.owner_references);
  ReadField(j, "finalizers", v.finalizers);
  // Copied whole without ReadField, so no type is checked and nothing throws for an unexpected
  // shape.
  if (auto it = j.find("managedFields"); it != j.end()) v.managed_fields = *it;
}

void to_json(Json& j, const ListMeta& v) {
  j = Json::object();
  SetIfNotEmpty(j, "selfLink", v.self_link);
  SetIfNotEmpty(j, "resourceVersion", v.resource_version);
  SetIfNotEmpty(j, "continue", v.continue_);
  WriteOptional(j, "remainingItemCount", v.remaining_item_count);
}

void from_json(const Json& j, ListMeta& v) {
  v = {};
  if (!j.is_object()) ThrowWrongJsonType(j, "object");
  ReadField(j, "selfLink", v.self_link);
  ReadField(j, "resourceVersion", v.resource_version);
  ReadField(j, "continue", v.continue_);
  ReadField(j, "remainingItemCount", v.remaining_item_count);
}

// Leaves the other members of j in place, because WriteRecord calls it on the record's own object
// for inline type metadata.
void WriteTypeMeta(Json& j, const TypeMeta& t) {
  SetIfNotEmpty(j, "kind", t.kind);
  SetIfNotEmpty(j, "apiVersion", t.api_version);
}

void ReadTypeMeta(const Json& j, TypeMeta& t) {
  t = {};
  ReadField(j, "kind", t.kind);
  ReadField(j, "apiVersion", t.api_version);
}

std::string ObjectKey(std::string_view ns, std::string_view name) {
  // Without a namespace there is no leading slash: "" and "node-1" give "node-1", while "default"
  // and "web" give "default/web".
  if (ns.empty()) return std::string(name);
  std::string key;
  key.reserve(ns.size() + name.size() + 1);
  key.append(ns).append("/").append(name);
  return key;
}

std::string ObjectKey(const ObjectMeta& meta) { return ObjectKey(meta.namespace_, meta.name); }

}  // namespace vorn::kubeclient::machinery
