// A resource the sandbox API server serves, as registered with it.
#pragma once

#include <string>

#include <vector>

#include "pkg/kubeclient/machinery/json.h"
#include "pkg/kubeclient/machinery/resource.h"

namespace vorn::sandbox::kube {

struct ResourceType {
  std::string group;
  std::string version;
  std::string kind;
  std::string list_kind;
  std::string plural;
  std::string singular;
  bool namespaced = false;
  bool has_status = false;
  // Custom resources count spec changes in metadata.generation.
  bool tracks_generation = true;
  // Built-in kinds accept an update without metadata.resourceVersion.
  bool allow_unconditional_update = false;
  // Built-in kinds take strategic merge patches (applied as merge patches
  // here); custom resources refuse them with 415.
  bool strategic_merge = false;
  // Custom resources answer a delete with the object; built-in kinds with a
  // Status record.
  bool return_deleted_object = true;
  // Names kubectl takes for the resource ("po") and the categories it
  // expands ("all"), as discovery lists them.
  std::vector<std::string> short_names;
  std::vector<std::string> categories;
  // From the CustomResourceDefinition: its printer columns (name, type,
  // jsonPath, ...) and its version's openAPIV3Schema (null when it gives none).
  kubeclient::Json printer_columns = kubeclient::Json::array();
  kubeclient::Json schema;

  std::string GroupVersion() const { return group.empty() ? version : group + "/" + version; }
  // Storage is shared by all versions of a resource.
  std::string StorageKey() const { return group + "/" + plural; }
  // CustomResourceDefinitions: their objects make kinds served.
  bool DefinesKinds() const { return group == "apiextensions.k8s.io" && plural == "customresourcedefinitions"; }

  // A custom resource described by the client's record of it.
  static ResourceType FromInfo(const kubeclient::ResourceInfo& info);
  // A built-in kind (unconditional updates, strategic merge, Status on delete).
  static ResourceType BuiltIn(std::string group, std::string version, std::string kind, std::string plural,
                              bool namespaced, bool has_status, bool tracks_generation);
};

// The served versions of a CustomResourceDefinition object.
std::vector<ResourceType> TypesOfCrd(const kubeclient::Json& crd);
// Where the objects of a CustomResourceDefinition's kind are kept, whichever
// versions it serves.
std::string StorageKeyOfCrd(const kubeclient::Json& crd);

}  // namespace vorn::sandbox::kube
