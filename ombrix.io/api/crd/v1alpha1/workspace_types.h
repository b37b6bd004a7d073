// Workspaces, member roles and folders of the global-management product. The
// system reads Workspace and MembersRoles; note the differing member keys
// ("member_name" against "memberName").
#pragma once

#include "ombrix.io/api/crd/v1alpha1/common.h"

namespace ombrix::api::crd::v1alpha1 {

// The name of a Workspace object is the workspace's id in decimal digits.
struct WorkspaceSpec {
  std::string alias;
  // Held as text and compared as text by the defaulted ==, so the same instant written in two
  // formats counts as a difference.
  std::string change_triggered_time;
  friend bool operator==(const WorkspaceSpec&, const WorkspaceSpec&) = default;
};

// Has the same three fields as MemberRoles, but with the name before the type. Both are strings,
// so a positional initialiser written for one struct also compiles for the other and swaps name
// and type.
struct WorkspaceMemberRoles {
  std::string member_name;
  std::string member_type;  // "user" or "group"
  // Order and duplicates count when two values are compared: {"a", "b"} and {"b", "a"} are unequal
  // although they grant the same roles. Keep a stable order if equality is to mean that nothing
  // changed.
  std::vector<std::string> roles;
  friend bool operator==(const WorkspaceMemberRoles&, const WorkspaceMemberRoles&) = default;
};

struct WorkspaceResource {
  std::string gproduct;
  // "cluster", "cluster-namespace", "shared-cluster", ...
  std::string resource_type;
  // For "cluster-namespace": the cluster that holds the namespace.
  std::string resource_scope;
  // The cluster, or for "cluster-namespace" the namespace.
  std::string resource_name;
  std::string quota_hard;
  friend bool operator==(const WorkspaceResource&, const WorkspaceResource&) = default;
};

struct WorkspaceStatus {
  // An unset optional and an empty list are two distinct states that compare unequal. Code that
  // clears the conditions must keep to one of them, or an otherwise identical status looks
  // changed.
  std::optional<std::vector<Condition>> conditions;
  std::vector<WorkspaceMemberRoles> authz;
  std::vector<WorkspaceResource> resources;
  friend bool operator==(const WorkspaceStatus&, const WorkspaceStatus&) = default;
};

// Equality covers type_meta and metadata as well as spec and status. To ask whether only the
// content changed, compare those two members rather than whole objects.
struct Workspace {
  kube::TypeMeta type_meta;
  kube::ObjectMeta metadata;
  WorkspaceSpec spec;
  WorkspaceStatus status;
  friend bool operator==(const Workspace&, const Workspace&) = default;
};
using WorkspaceList = kube::ObjectList<Workspace>;

// Has room for one changed member, given by name and type together, while the status carries a
// whole list of members.
struct MembersRolesSpec {
  std::string change_triggered_time;
  std::string changed_member_name;
  std::string changed_member_type;
  friend bool operator==(const MembersRolesSpec&, const MembersRolesSpec&) = default;
};

struct MemberRoles {
  std::string member_type;  // "user" or "group"
  std::string member_name;
  std::vector<std::string> roles;
  friend bool operator==(const MemberRoles&, const MemberRoles&) = default;
};

struct MembersRolesStatus {
  std::vector<MemberRoles> members;
  friend bool operator==(const MembersRolesStatus&, const MembersRolesStatus&) = default;
};

struct MembersRoles {
  kube::TypeMeta type_meta;
  kube::ObjectMeta metadata;
  MembersRolesSpec spec;
  MembersRolesStatus status;
  friend bool operator==(const MembersRoles&, const MembersRoles&) = default;
};
using MembersRolesList = kube::ObjectList<MembersRoles>;

struct FolderTreeSpec {
  std::string change_triggered_time;
  // The initialiser gives a default-constructed spec a defined 0 instead of an indeterminate
  // number, which would otherwise reach both == and the JSON.
  int64_t changed_folder_id = 0;
  friend bool operator==(const FolderTreeSpec&, const FolderTreeSpec&) = default;
};

// One pair of folder ids and the distance between them. The status keeps such pairs in a flat
// list, so a reader has to combine entries to see the shape of the tree; no node holds its
// children.
struct FolderTreeNode {
  int64_t ancestor_id = 0;
  int64_t descendant_id = 0;
  int64_t distance = 0;
  friend bool operator==(const FolderTreeNode&, const FolderTreeNode&) = default;
};

struct FolderTreeStatus {
  std::optional<std::vector<Condition>> conditions;
  std::vector<FolderTreeNode> folder_tree_nodes;
  friend bool operator==(const FolderTreeStatus&, const FolderTreeStatus&) = default;
};

struct FolderTree {
  kube::TypeMeta type_meta;
  kube::ObjectMeta metadata;
  FolderTreeSpec spec;
  FolderTreeStatus status;
  friend bool operator==(const FolderTree&, const FolderTree&) = default;
};
using FolderTreeList = kube::ObjectList<FolderTree>;

using FoldersAuthzSpec = FolderTreeSpec;

// One member's role on one folder.
struct Folder {
  std::string member_type;
  std::string member_name;
  // A single role, unlike the role lists above. A member with two roles on folder 7 therefore
  // takes two entries that agree in type, name and folder_id and differ only here.
  std::string role;
  int64_t folder_id = 0;
  friend bool operator==(const Folder&, const Folder&) = default;
};

struct FoldersAuthzStatus {
  std::optional<std::vector<Condition>> conditions;
  std::vector<Folder> members_roles_folders;
  friend bool operator==(const FoldersAuthzStatus&, const FoldersAuthzStatus&) = default;
};

// Its spec is an alias of FolderTreeSpec, not a copy, so a field added there appears in both kinds
// at once.
struct FoldersAuthz {
  kube::TypeMeta type_meta;
  kube::ObjectMeta metadata;
  FoldersAuthzSpec spec;
  FoldersAuthzStatus status;
  friend bool operator==(const FoldersAuthz&, const FoldersAuthz&) = default;
};
using FoldersAuthzList = kube::ObjectList<FoldersAuthz>;

// The JsonFields overloads tie JSON keys to members. The pointer parameter is unnamed and never
// read: it only selects the overload by type, so a null pointer of the right type will do. A new
// struct member needs an entry here as well, or == would see it while the field list would not.
constexpr auto JsonFields(const WorkspaceSpec*) {
  using T = WorkspaceSpec;
  return std::tuple{Always("alias", &T::alias), Always("changeTriggeredTime", &T::change_triggered_time)};
}
constexpr auto JsonFields(const WorkspaceMemberRoles*) {
  using T = WorkspaceMemberRoles;
  return std::tuple{Always("member_name", &T::member_name), Always("member_type", &T::member_type),
                    OmitEmpty("roles", &T::roles)};
}
constexpr auto JsonFields(const WorkspaceResource*) {
  using T = WorkspaceResource;
  return std::tuple{Always("gproduct", &T::gproduct), Always("resourceType", &T::resource_type),
                    Always("resourceScope", &T::resource_scope), Always("resourceName", &T::resource_name),
                    Always("quotaHard", &T::quota_hard)};
}
constexpr auto JsonFields(const WorkspaceStatus*) {
  using T = WorkspaceStatus;
  // The two lists are marked OmitEmpty but the conditions Always, so the entries differ in how an
  // empty value is treated. Changing a marker changes the JSON that clients see.
  return std::tuple{Always("conditions", &T::conditions), OmitEmpty("authz", &T::authz),
                    OmitEmpty("resources", &T::resources)};
}
constexpr auto JsonFields(const MembersRolesSpec*) {
  using T = MembersRolesSpec;
  return std::tuple{Always("changeTriggeredTime", &T::change_triggered_time),
                    Always("changedMemberName", &T::changed_member_name),
                    Always("changedMemberType", &T::changed_member_type)};
}
constexpr auto JsonFields(const MemberRoles*) {
  using T = MemberRoles;
  return std::tuple{Always("memberType", &T::member_type), Always("memberName", &T::member_name),
                    OmitEmpty("roles", &T::roles)};
}
constexpr auto JsonFields(const MembersRolesStatus*) {
  return std::tuple{OmitEmpty("members", &MembersRolesStatus::members)};
}
// Also serves FoldersAuthzSpec, which is the same type; a second overload for that alias would be
// a redefinition.
constexpr auto JsonFields(const FolderTreeSpec*) {
  using T = FolderTreeSpec;
  return std::tuple{Always("changeTriggeredTime", &T::change_triggered_time),
                    Always("changedFolderId", &T::changed_folder_id)};
}
constexpr auto JsonFields(const FolderTreeNode*) {
  using T = FolderTreeNode;
  return std::tuple{Always("ancestorId", &T::ancestor_id), Always("descendantId", &T::descendant_id),
                    Always("distance", &T::distance)};
}
constexpr auto JsonFields(const FolderTreeStatus*) {
  using T = FolderTreeStatus;
  return std::tuple{Always("conditions", &T::conditions), OmitEmpty("folderTreeNodes", &T::folder_tree_nodes)};
}
constexpr auto JsonFields(const Folder*) {
  using T = Folder;
  // The key ends in "ID" here but in "Id" in "changedFolderId" above. Both spellings are part of
  // the wire format, so do not unify them.
  return std::tuple{Always("memberType", &T::member_type), Always("memberName", &T::member_name),
                    Always("role", &T::role), Always("folderID", &T::folder_id)};
}
constexpr auto JsonFields(const FoldersAuthzStatus*) {
  using T = FoldersAuthzStatus;
  return std::tuple{Always("conditions", &T::conditions),
                    OmitEmpty("membersRolesFolders", &T::members_roles_folders)};
}
// The four top-level kinds take their field lists from one shared template, so their outer keys
// are not spelled out in this header.
constexpr auto JsonFields(const Workspace*) { return kube::ObjectFields<Workspace>(); }
constexpr auto JsonFields(const MembersRoles*) { return kube::ObjectFields<MembersRoles>(); }
constexpr auto JsonFields(const FolderTree*) { return kube::ObjectFields<FolderTree>(); }
constexpr auto JsonFields(const FoldersAuthz*) { return kube::ObjectFields<FoldersAuthz>(); }

}  // namespace ombrix::api::crd::v1alpha1

// Used outside the namespace, which is why the namespace is passed as the first argument. The
// plural is a literal and not derived from the kind: compare "membersroleses" and "foldersauthzes"
// below.
OMBRIX_RESOURCE_TRAITS(ombrix::api::crd::v1alpha1, Workspace, "v1alpha1", "workspaces", "workspace", false, true);
OMBRIX_RESOURCE_TRAITS(ombrix::api::crd::v1alpha1, MembersRoles, "v1alpha1", "membersroleses", "membersroles", false,
                       true);
// The sixth argument is true for this kind and FoldersAuthz but false for Workspace and
// MembersRoles, so take care which line you copy for a new kind.
OMBRIX_RESOURCE_TRAITS(ombrix::api::crd::v1alpha1, FolderTree, "v1alpha1", "foldertrees", "foldertree", true, true);
OMBRIX_RESOURCE_TRAITS(ombrix::api::crd::v1alpha1, FoldersAuthz, "v1alpha1", "foldersauthzes", "foldersauthz", true,
                       true);
