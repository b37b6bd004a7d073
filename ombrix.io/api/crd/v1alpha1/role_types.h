// Roles of the global-management product: the role table of OmbrixRoles
// (the object "ombrix-roles" in "ombrix-system" holds every role) and the
// predefined roles of registered products.
#pragma once

#include "ombrix.io/api/crd/v1alpha1/common.h"

namespace ombrix::api::crd::v1alpha1 {

// Holds a single string, which is written even when empty. The roles themselves are not here but
// in the status.
struct OmbrixRolesSpec {
  std::string change_triggered_time;
  friend bool operator==(const OmbrixRolesSpec&, const OmbrixRolesSpec&) = default;
};

// Filled by position, as in {"admin", "platform", "internal", {"*.*.*"}}. The first three members
// are all strings, so reordering them would compile and mix up their meaning.
struct OmbrixRole {
  std::string name;
  std::string auth_scope;  // "platform", "workspace" or "folder"
  std::string type;        // "custom" or "internal"
  // Three parts joined by "." (product, resource type, action); "*" stands
  // for one or more characters other than ".".
  std::vector<std::string> permissions;
  friend bool operator==(const OmbrixRole&, const OmbrixRole&) = default;
};

struct OmbrixRolesStatus {
  std::optional<std::vector<Condition>> conditions;
  // The role table lives in the status and the traits set has_status, so changes to it go through
  // the status sub-resource and not through a plain update.
  std::vector<OmbrixRole> roles;
  friend bool operator==(const OmbrixRolesStatus&, const OmbrixRolesStatus&) = default;
};

struct OmbrixRoles {
  kube::TypeMeta type_meta;
  kube::ObjectMeta metadata;
  OmbrixRolesSpec spec;
  OmbrixRolesStatus status;
  friend bool operator==(const OmbrixRoles&, const OmbrixRoles&) = default;
};
using OmbrixRolesList = kube::ObjectList<OmbrixRoles>;

// Its permissions are plain strings as in OmbrixRole, for instance "vorn.edgeunit.get", but the
// role has no scope or type of its own.
struct OmbrixPredefinedRoleSpec {
  std::string gproduct;
  std::string description;
  std::vector<std::string> permissions;
  friend bool operator==(const OmbrixPredefinedRoleSpec&, const OmbrixPredefinedRoleSpec&) = default;
};

// No status.
struct OmbrixPredefinedRole {
  kube::TypeMeta type_meta;
  kube::ObjectMeta metadata;
  OmbrixPredefinedRoleSpec spec;
  friend bool operator==(const OmbrixPredefinedRole&, const OmbrixPredefinedRole&) = default;
};
using OmbrixPredefinedRoleList = kube::ObjectList<OmbrixPredefinedRole>;

constexpr auto JsonFields(const OmbrixRolesSpec*) {
  return std::tuple{Always("changeTriggeredTime", &OmbrixRolesSpec::change_triggered_time)};
}
constexpr auto JsonFields(const OmbrixRole*) {
  using T = OmbrixRole;
  // A role without permissions has no "permissions" key and reads back with an empty list, so a
  // round trip keeps it equal.
  return std::tuple{Always("name", &T::name), Always("authScope", &T::auth_scope), Always("type", &T::type),
                    OmitEmpty("permissions", &T::permissions)};
}
constexpr auto JsonFields(const OmbrixRolesStatus*) {
  // Absent conditions are written as null, whereas an empty role table leaves no key at all.
  return std::tuple{Always("conditions", &OmbrixRolesStatus::conditions),
                    OmitEmpty("roles", &OmbrixRolesStatus::roles)};
}
constexpr auto JsonFields(const OmbrixPredefinedRoleSpec*) {
  using T = OmbrixPredefinedRoleSpec;
  return std::tuple{Always("gproduct", &T::gproduct), Always("description", &T::description),
                    OmitEmpty("permissions", &T::permissions)};
}
constexpr auto JsonFields(const OmbrixRoles*) { return kube::ObjectFields<OmbrixRoles>(); }
// Without a status member the encoded object has no "status" key.
constexpr auto JsonFields(const OmbrixPredefinedRole*) { return kube::ObjectFields<OmbrixPredefinedRole>(); }

}  // namespace ombrix::api::crd::v1alpha1

// The only namespaced kind in this header. The plural is "ombrixroleses"; "ombrixroles" is the
// singular, which appears in not-found messages but is not accepted as a resource name.
OMBRIX_RESOURCE_TRAITS(ombrix::api::crd::v1alpha1, OmbrixRoles, "v1alpha1", "ombrixroleses", "ombrixroles", true, true);
OMBRIX_RESOURCE_TRAITS(ombrix::api::crd::v1alpha1, OmbrixPredefinedRole, "v1alpha1", "ombrixpredefinedroles",
                       "ombrixpredefinedrole", false, false);
