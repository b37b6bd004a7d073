// The product registry: resource types with their quotas, each product's
// permission model, and the installed version of each product.
#pragma once

#include "ombrix.io/api/crd/v1alpha1/common.h"

namespace ombrix::api::crd::v1alpha1 {

// The members are all strings and callers fill them by position, as in {"limits.cpu", "limit",
// ""}. Reordering them would still compile but put the values under other keys.
struct QuotaTypeResource {
  std::string key;
  std::string alias;
  std::string alias_cn;
  friend bool operator==(const QuotaTypeResource&, const QuotaTypeResource&) = default;
};

// Groups the resources that count towards one type, for instance "cpu" with the single resource
// "limits.cpu". Also filled by position, so the member order matters.
struct QuotaType {
  std::string type;
  std::string alias;
  std::string alias_cn;
  std::vector<QuotaTypeResource> resources;
  friend bool operator==(const QuotaType&, const QuotaType&) = default;
};

// The quota is kept as text and not parsed or checked here.
struct QuotaResource {
  std::string name;
  std::string quota;
  friend bool operator==(const QuotaResource&, const QuotaResource&) = default;
};

// A single record inside the spec, not a list; the list is its objects member.
struct Subresources {
  std::string type;
  std::vector<QuotaResource> objects;
  friend bool operator==(const Subresources&, const Subresources&) = default;
};

// This is the v1alpha1 form. The v1alpha2 spec is a separate C++ type with an additional "name"
// key, so the two cannot be assigned to each other.
struct GProductResourceSpec {
  std::string gproduct;
  std::string type;
  std::vector<QuotaType> quota_types;
  Subresources subresources;
  friend bool operator==(const GProductResourceSpec&, const GProductResourceSpec&) = default;
};

// No members, so it is written as {}. The traits below still mark the kind as having a status.
struct GProductResourceStatus {
  friend bool operator==(const GProductResourceStatus&, const GProductResourceStatus&) = default;
};

struct GProductResource {
  kube::TypeMeta type_meta;
  kube::ObjectMeta metadata;
  GProductResourceSpec spec;
  GProductResourceStatus status;
  friend bool operator==(const GProductResource&, const GProductResource&) = default;
};
using GProductResourceList = kube::ObjectList<GProductResource>;

struct Category {
  std::string name;
  // Absent is written as null and an empty map is a different value. The navigation records use a
  // plain map instead, which loses its key when empty.
  std::optional<StringMap> localized_name;
  friend bool operator==(const Category&, const Category&) = default;
};

// The category is a plain string; nothing here checks that it names an entry of the categories
// list.
struct ResourceType {
  std::string name;
  std::string category;
  std::optional<StringMap> localized_name;
  friend bool operator==(const ResourceType&, const ResourceType&) = default;
};

struct Action {
  std::string name;
  std::optional<StringMap> localized_name;
  friend bool operator==(const Action&, const Action&) = default;
};

// One permission, named by product, resource type and action.
struct AuthScopesResourcePermissionActionDependPermission {
  std::string action;
  std::string resource_type;
  std::string gproduct;
  friend bool operator==(const AuthScopesResourcePermissionActionDependPermission&,
                         const AuthScopesResourcePermissionActionDependPermission&) = default;
};

struct AuthScopesResourcePermissionAction {
  std::string name;
  // Left out of the JSON when it has no entries. A null entry counts as an entry, so [null] is
  // written and read back with the same length.
  std::vector<std::optional<AuthScopesResourcePermissionActionDependPermission>> depend_permissions;
  // A null map keeps its place.
  std::optional<std::vector<std::optional<StringMap>>> tips;
  friend bool operator==(const AuthScopesResourcePermissionAction&,
                         const AuthScopesResourcePermissionAction&) = default;
};

// Reaching one action takes two tests: the list may be absent, and each entry in it may be null.
struct AuthScopesResourcePermission {
  std::string resource_type;
  // Absent is written as "actions":null, which is not equal to a present but empty list.
  std::optional<std::vector<std::optional<AuthScopesResourcePermissionAction>>> actions;
  friend bool operator==(const AuthScopesResourcePermission&, const AuthScopesResourcePermission&) = default;
};

// Permissions hang below the scope: a scope holds resource permissions, each of those holds
// actions, and an action may name the permissions it depends on. Everything is held by value, so
// changing a copy leaves the original alone.
struct AuthScope {
  std::string scope;  // such as "platform"
  std::optional<std::vector<std::optional<AuthScopesResourcePermission>>> resource_permissions;
  friend bool operator==(const AuthScope&, const AuthScope&) = default;
};

// Lists of optional records keep their null entries in place.
struct GProductResourcePermissionsSpec {
  std::string gproduct;
  std::vector<std::optional<Category>> categories;
  // Optional as a whole, unlike categories and actions, because this key is written even with no
  // list to show. The same goes for auth_scopes.
  std::optional<std::vector<std::optional<ResourceType>>> resource_types;
  std::vector<std::optional<Action>> actions;
  std::optional<std::vector<std::optional<AuthScope>>> auth_scopes;
  friend bool operator==(const GProductResourcePermissionsSpec&, const GProductResourcePermissionsSpec&) = default;
};

// The status holds nothing but conditions; a default one is {"conditions":null}.
struct GProductResourcePermissionsStatus {
  std::optional<std::vector<Condition>> conditions;
  friend bool operator==(const GProductResourcePermissionsStatus&,
                         const GProductResourcePermissionsStatus&) = default;
};

// One object per product, indexed by spec "gproduct".
struct GProductResourcePermissions {
  kube::TypeMeta type_meta;
  kube::ObjectMeta metadata;
  GProductResourcePermissionsSpec spec;
  GProductResourcePermissionsStatus status;
  friend bool operator==(const GProductResourcePermissions&, const GProductResourcePermissions&) = default;
};
using GProductResourcePermissionsList = kube::ObjectList<GProductResourcePermissions>;

// Both strings are left out when empty, so a default spec is written as {}.
struct GProductVersionSpec {
  std::string gproduct;
  // With or without a leading "v".
  std::string version;
  friend bool operator==(const GProductVersionSpec&, const GProductVersionSpec&) = default;
};

// Named after its product ("vorn" for the system's own). No status.
struct GProductVersion {
  kube::TypeMeta type_meta;
  kube::ObjectMeta metadata;
  GProductVersionSpec spec;
  friend bool operator==(const GProductVersion&, const GProductVersion&) = default;
};
using GProductVersionList = kube::ObjectList<GProductVersion>;

constexpr auto JsonFields(const QuotaTypeResource*) {
  using T = QuotaTypeResource;
  // All three keys are fixed: an empty alias_cn is written as "aliasCN":"".
  return std::tuple{Always("key", &T::key), Always("alias", &T::alias), Always("aliasCN", &T::alias_cn)};
}
constexpr auto JsonFields(const QuotaType*) {
  using T = QuotaType;
  // Here an empty alias_cn is dropped, unlike in the nested resources. QuotaType{"cpu", "CPU", "",
  // {{"limits.cpu", "limit", ""}}} therefore has "aliasCN" in its resource but not at the top.
  return std::tuple{Always("type", &T::type), Always("alias", &T::alias), OmitEmpty("aliasCN", &T::alias_cn),
                    OmitEmpty("resources", &T::resources)};
}
constexpr auto JsonFields(const QuotaResource*) {
  return std::tuple{Always("name", &QuotaResource::name), Always("quota", &QuotaResource::quota)};
}
constexpr auto JsonFields(const Subresources*) {
  // A default record gives {"type":""}, since only the list is dropped when empty.
  return std::tuple{Always("type", &Subresources::type), OmitEmpty("objects", &Subresources::objects)};
}
constexpr auto JsonFields(const GProductResourceSpec*) {
  using T = GProductResourceSpec;
  // An empty "quotaTypes" disappears, while "subresources" is always there, at least as
  // {"type":""}.
  return std::tuple{Always("gproduct", &T::gproduct), Always("type", &T::type),
                    OmitEmpty("quotaTypes", &T::quota_types), Always("subresources", &T::subresources)};
}
constexpr auto JsonFields(const GProductResourceStatus*) { return std::tuple{}; }
constexpr auto JsonFields(const Category*) {
  // With no names the output has "localizedName":null, and that null reads back as absent.
  return std::tuple{Always("name", &Category::name), Always("localizedName", &Category::localized_name)};
}
constexpr auto JsonFields(const ResourceType*) {
  using T = ResourceType;
  return std::tuple{Always("name", &T::name), Always("category", &T::category),
                    Always("localizedName", &T::localized_name)};
}
constexpr auto JsonFields(const Action*) {
  return std::tuple{Always("name", &Action::name), Always("localizedName", &Action::localized_name)};
}
constexpr auto JsonFields(const AuthScopesResourcePermissionActionDependPermission*) {
  using T = AuthScopesResourcePermissionActionDependPermission;
  // The order of the keys starts with the action and ends with the product, the same as the order
  // of the members.
  return std::tuple{Always("action", &T::action), Always("resourceType", &T::resource_type),
                    Always("gproduct", &T::gproduct)};
}
constexpr auto JsonFields(const AuthScopesResourcePermissionAction*) {
  using T = AuthScopesResourcePermissionAction;
  // The two lists differ when there is nothing in them: "dependPermissions" is left out, while
  // absent "tips" are written as null.
  return std::tuple{Always("name", &T::name), OmitEmpty("dependPermissions", &T::depend_permissions),
                    Always("tips", &T::tips)};
}
constexpr auto JsonFields(const AuthScopesResourcePermission*) {
  using T = AuthScopesResourcePermission;
  return std::tuple{Always("resourceType", &T::resource_type), Always("actions", &T::actions)};
}
constexpr auto JsonFields(const AuthScope*) {
  // The scope and permission levels have no optional keys, so each level shows its list even when
  // that is null.
  return std::tuple{Always("scope", &AuthScope::scope),
                    Always("resourcePermissions", &AuthScope::resource_permissions)};
}
constexpr auto JsonFields(const GProductResourcePermissionsSpec*) {
  using T = GProductResourcePermissionsSpec;
  // With only a product set, the output is
  // {"gproduct":"vorn","resourceTypes":null,"authScopes":null}. Swapping Always and OmitEmpty on
  // any entry would change this text.
  return std::tuple{Always("gproduct", &T::gproduct), OmitEmpty("categories", &T::categories),
                    Always("resourceTypes", &T::resource_types), OmitEmpty("actions", &T::actions),
                    Always("authScopes", &T::auth_scopes)};
}
constexpr auto JsonFields(const GProductResourcePermissionsStatus*) {
  return std::tuple{Always("conditions", &GProductResourcePermissionsStatus::conditions)};
}
constexpr auto JsonFields(const GProductVersionSpec*) {
  // The only spec in this header whose keys are all optional.
  return std::tuple{OmitEmpty("gproduct", &GProductVersionSpec::gproduct),
                    OmitEmpty("version", &GProductVersionSpec::version)};
}
constexpr auto JsonFields(const GProductResource*) { return kube::ObjectFields<GProductResource>(); }
constexpr auto JsonFields(const GProductResourcePermissions*) {
  return kube::ObjectFields<GProductResourcePermissions>();
}
// GProductVersion has no status member, so its JSON ends with the spec and never has a "status"
// key.
constexpr auto JsonFields(const GProductVersion*) { return kube::ObjectFields<GProductVersion>(); }

}  // namespace ombrix::api::crd::v1alpha1

// Cluster-wide, with status. The v1alpha2 kind uses the same resource name, so the version is
// needed to tell the two apart in a lookup.
OMBRIX_RESOURCE_TRAITS(ombrix::api::crd::v1alpha1, GProductResource, "v1alpha1", "gproductresources", "gproductresource",
                       false, true);
// The kind name already ends in "s", so the plural adds "es" to it and the singular is the whole
// kind name in lower case.
OMBRIX_RESOURCE_TRAITS(ombrix::api::crd::v1alpha1, GProductResourcePermissions, "v1alpha1",
                       "gproductresourcepermissionses", "gproductresourcepermissions", false, true);
// has_status is false to match the missing status member.
OMBRIX_RESOURCE_TRAITS(ombrix::api::crd::v1alpha1, GProductVersion, "v1alpha1", "gproductversions", "gproductversion",
                       false, false);
