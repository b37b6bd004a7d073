// What crosses the workspace SDK's interface: text types, plain records, the
// query record, callback types, and the table of workspace-scoped permissions.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ombrix.io/api/utils/context.h"

namespace ombrix::api::wssdk::v1alpha1::types {

// The call context of the SDK's operations: the caller is the one its door
// read, else the one its "authorization" metadata names; remote operations
// take its deadline and cancellation.
using Context = ombrix::api::utils::Context;

// A reading of what the cached answers on who may see and do what were
// read from (the engine and its snapshots' generations): while two readings
// of one SDK are equal, so is each such answer for the same caller.
// Readings of two SDKs never are.
using AnswersVersion = std::array<uint64_t, 5>;

// A text of one kind. Texts convert in from strings, never into a text of
// another kind, so a member type cannot stand where a resource type belongs.
template <class Tag>
struct Text {
  std::string value;

  Text() = default;
  Text(std::string v) : value(std::move(v)) {}  // NOLINT: implicit on purpose
  Text(const char* v) : value(v) {}             // NOLINT
  const std::string& String() const { return value; }
  bool empty() const { return value.empty(); }
  friend bool operator==(const Text&, const Text&) = default;
  friend auto operator<=>(const Text&, const Text&) = default;
};

using GProduct = Text<struct GProductTag>;
using MemberType = Text<struct MemberTypeTag>;
using ResourceType = Text<struct ResourceTypeTag>;
using ResourceEvent = Text<struct ResourceEventTag>;
using AuthScope = Text<struct AuthScopeTag>;
using RoleType = Text<struct RoleTypeTag>;
using QuotaType = Text<struct QuotaTypeTag>;

inline const MemberType MemberTypeUser{"user"};
inline const MemberType MemberTypeGroup{"group"};

inline const ResourceEvent ResourceEventAuthorize{"authorize"};
inline const ResourceEvent ResourceEventDeauthorize{"deauthorize"};
inline const ResourceEvent ResourceEventBindResource{"bind-resource"};
inline const ResourceEvent ResourceEventUnbindResource{"unbind-resource"};

// Quota type -> quota value as text.
using QuotaSetting = std::map<QuotaType, std::string>;
// A new text-to-text map of the setting; an absent setting gives an empty map.
std::map<std::string, std::string> ToMap(const std::optional<QuotaSetting>& setting);

struct Workspace {
  int64_t workspace_id = 0;
  std::string alias;
  friend bool operator==(const Workspace&, const Workspace&) = default;
};

struct Member {
  std::string member_name;
  MemberType member_type;
  friend bool operator==(const Member&, const Member&) = default;
  friend auto operator<=>(const Member&, const Member&) = default;
};

struct User {
  std::string id;
  std::string name;
  friend bool operator==(const User&, const User&) = default;
};

struct Group {
  std::string id;
  std::string name;
  friend bool operator==(const Group&, const Group&) = default;
};

struct Pagination {
  int64_t page = 0;
  int64_t page_size = 0;
  int64_t total = 0;
  friend bool operator==(const Pagination&, const Pagination&) = default;
};

struct Users {
  std::vector<User> users;
  Pagination pagination;
};

struct Groups {
  std::vector<Group> groups;
  Pagination pagination;
};

struct Cluster {
  std::string name;
  friend bool operator==(const Cluster&, const Cluster&) = default;
};

// One resource bound to one workspace, seen without a member (member fields
// empty) or through one member. A workspace itself is a record whose type,
// scope and name are empty.
struct WorkspaceResource {
  std::string member_name;
  MemberType member_type;
  std::vector<std::string> role_name;
  std::vector<std::string> permissions;
  ResourceType resource_type;
  std::string resource_scope;
  std::string resource_name;
  int64_t workspace_id = 0;
  std::string workspace_name;
  std::string workspace_alias;
  ResourceEvent change_event;
  friend bool operator==(const WorkspaceResource&, const WorkspaceResource&) = default;
};

struct Events {
  std::vector<WorkspaceResource> added;
  std::vector<WorkspaceResource> deleted;
};

struct MemberRoles {
  std::string member_name;
  MemberType member_type;
  std::vector<std::string> roles;
  friend bool operator==(const MemberRoles&, const MemberRoles&) = default;
};

struct DeltaMemberRoles {
  std::vector<MemberRoles> added;
  std::vector<MemberRoles> deleted;
};

struct Perms {
  std::string resource_type;
  std::vector<std::string> actions;
  friend bool operator==(const Perms&, const Perms&) = default;
};

struct RolePerms {
  std::string name;
  AuthScope auth_scope;
  RoleType role_type;
  std::vector<Perms> perms;
  friend bool operator==(const RolePerms&, const RolePerms&) = default;
};

struct RoleChangedEvents {
  std::vector<RolePerms> added_perm;
  std::vector<RolePerms> deleted_perm;
  std::vector<RolePerms> deleted_role;
};

struct MemberPermissions {
  std::string member_name;
  MemberType member_type;
  std::vector<std::string> permissions;
  std::set<std::string> permissions_map;

  // Appends each permission not held yet, in the set's order.
  void AddPermission(const std::set<std::string>& perms);
};

// Absent fields do not restrict a query; present ones do, also when empty.
struct ResourceQueryParams {
  std::optional<int64_t> workspace_id;
  std::optional<std::string> member_name;
  std::optional<MemberType> member_type;
  std::optional<ResourceType> resource_type;
  std::optional<std::string> resource_scope;
  std::optional<std::string> resource_name;
  std::optional<std::string> permission;
  std::optional<bool> any_workspace_permission;
  std::vector<std::string> watch_permissions;

  bool WithWorkspaceAnyPermission() const { return any_workspace_permission.value_or(false); }
};

using DeltaResourceHandler = std::function<void(const Context&, Events)>;
using DeltaGlobalRolesHandler = std::function<void(const Context&, DeltaMemberRoles)>;
using RoleChangeHandler = std::function<void(const Context&, RoleChangedEvents)>;

// "internal" gives "system", "custom" stays, any other word gives empty.
RoleType TransformRoleType(std::string_view type_word);

// Product word -> modules whose permissions are granted inside a workspace;
// an empty set means every module of the product.
using WorkspacePermissionTable = std::map<std::string, std::set<std::string>, std::less<>>;
const WorkspacePermissionTable& WorkspacePermissions();
// Whether a permission text (product.module.action) is workspace-scoped.
bool IsWorkspacePermission(const WorkspacePermissionTable& table, std::string_view permission);

}  // namespace ombrix::api::wssdk::v1alpha1::types

template <class Tag>
struct std::hash<ombrix::api::wssdk::v1alpha1::types::Text<Tag>> {
  size_t operator()(const ombrix::api::wssdk::v1alpha1::types::Text<Tag>& t) const noexcept {
    return std::hash<std::string>()(t.value);
  }
};
