// Change notifications: what a change of a Workspace, MembersRoles or
// OmbrixRoles object means in terms of members, resources, roles and watched
// permissions. The registrations of the client build on these.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ombrix.io/api/wssdk/v1alpha1/permission.h"
#include "ombrix.io/api/wssdk/v1alpha1/workspaces.h"

namespace ombrix::api::wssdk::v1alpha1 {

using MemberRoleMap = std::map<std::string, MemberRoles>;        // member key -> roles
using ResourceMap = std::map<std::string, WorkspaceResource>;    // resource-name key -> record

// workspace id || member type || member name || resource type || scope || name
std::string ResourceIndex(int64_t workspace_id, const std::string& member_type, const std::string& member_name,
                          const std::string& resource_type, const std::string& resource_scope,
                          const std::string& resource_name);
// name|type|scope
std::string ResourceNameIndex(const std::string& name, const std::string& type, const std::string& scope);

// The tracked resources bound to a workspace object; none when its name is
// not a workspace id.
std::vector<WorkspaceResource> FilterWorkspaceResources(const std::set<ResourceType>& types, const crd::Workspace& ws);
// Converts entry by entry, keeping order and duplicates.
std::vector<MemberRoles> TransferWorkspaceAuthz(const std::vector<crd::WorkspaceMemberRoles>& authz);
// Gives one record per resource and member, with the followed roles as role_name and no
// permissions.
std::vector<WorkspaceResource> FillWorkspacesResourceWithMembers(const Workspaces& engine,
                                                                 const std::vector<WorkspaceResource>& records,
                                                                 const std::vector<MemberRoles>& members);
// Returns (added, deleted), keyed by ResourceNameIndex. Both lists should belong to the same
// workspace, as the key doesn't include it.
std::pair<ResourceMap, ResourceMap> CompareWorkspaceResourceChange(const std::vector<WorkspaceResource>& before,
                                                                   const std::vector<WorkspaceResource>& after);
// Returns (added, deleted).
std::pair<std::vector<std::string>, std::vector<std::string>> DiffRoles(const std::vector<std::string>& before,
                                                                        const std::vector<std::string>& after);
// Members are matched by name and type together, so the same name under another type is a
// different member.
DeltaMemberRoles ComparePlatformRoleChange(const std::vector<MemberRoles>& old_list,
                                           const std::vector<MemberRoles>& new_list);
// Keyed by MemberKey, the key that the lookup in CompareWorkspaceChangesWithPermissions relies on.
MemberRoleMap ConvertMemberRolesToMap(const std::vector<MemberRoles>& list);
// Returns (added, deleted), holding only the roles gained or lost, not each member's full list.
std::pair<MemberRoleMap, MemberRoleMap> CompareWorkspaceAuthzChange(const std::vector<crd::WorkspaceMemberRoles>& before,
                                                                    const std::vector<crd::WorkspaceMemberRoles>& after);

// The inputs of one workspace change.
struct WorkspaceChange {
  // Identifies the workspace in records made when it has no tracked resources.
  int64_t workspace_id = 0;
  // Tracked resources before the change; deleted members are paired with these.
  std::vector<WorkspaceResource> old_resources;
  // Tracked resources after the change; added members are paired with these.
  std::vector<WorkspaceResource> new_resources;
  ResourceMap added_resources;
  ResourceMap deleted_resources;
  // Full member lists, not filtered by role. Deleted resources are paired with the old list and
  // added resources with the new one.
  std::vector<crd::WorkspaceMemberRoles> old_members;
  std::vector<crd::WorkspaceMemberRoles> new_members;
  // Members with the roles they gained. A member going from {a} to {a, b} appears here with {b}
  // only, and not in deleted_members.
  MemberRoleMap added_members;
  MemberRoleMap deleted_members;
};
// Fills all fields of WorkspaceChange; old_ws and new_ws should be two states of the workspace
// named by workspace_id.
WorkspaceChange MakeWorkspaceChange(const std::set<ResourceType>& types, int64_t workspace_id,
                                    const crd::Workspace& old_ws, const crd::Workspace& new_ws);
// Reports roles, not permissions. No member, resource pair occurs twice within added or within
// deleted.
Events CompareWorkspaceChanges(const WorkspaceChange& change);
// Builds a record with the member's roles and the given event; permissions are left unset.
WorkspaceResource NewResource(const MemberRoles& member, const WorkspaceResource& record, const ResourceEvent& event);

// Watched permissions.
std::set<std::string> FilterPermissions(const std::vector<std::string>& patterns,
                                        const std::vector<std::string>& watched);
// Maps role name to the watched permissions it grants, for roles of workspace or folder scope.
// Empty when nothing is watched.
RolesPermissions FilterRolePermissions(const crd::OmbrixRoles& roles, const std::vector<std::string>& watched);
// (added, deleted): what each role gained and lost.
std::pair<RolesPermissions, RolesPermissions> DiffRolesPermissions(const RolesPermissions& before,
                                                                   const RolesPermissions& after);
// Like FillWorkspacesResourceWithMembers, but the records carry merged permissions and an empty
// role_name.
std::vector<WorkspaceResource> FillWorkspacesResourceWithPermission(const Workspaces& engine,
                                                                    const std::vector<WorkspaceResource>& records,
                                                                    const std::vector<MemberRoles>& members,
                                                                    const RolesPermissions& roles_permissions);
// Takes members and resources from the engine's loaded state instead of from arguments. Empty if
// that state can't be loaded.
std::vector<WorkspaceResource> FillWorkspacesResourceByRoles(const Workspaces& engine,
                                                             const std::set<ResourceType>& types,
                                                             const RolesPermissions& roles_permissions);
// current gives the roles members hold now; permissions these still grant are left out of the
// deauthorize records. A member missing from it is reported with all the permissions of its lost
// roles.
Events CompareWorkspaceChangesWithPermissions(const WorkspaceChange& change, const MemberRoleMap& current,
                                              const RolesPermissions& roles_permissions);

// Roles and global authorization.
std::vector<MemberRoles> FilterPlatformRoles(const Workspaces& engine, const crd::MembersRoles& obj,
                                             const std::vector<std::string>& watched);
// Groups each role's permissions for one product by resource type.
std::vector<RolePerms> FilterRolePerms(const crd::OmbrixRoles& roles, const std::string& gproduct);
// One role may appear in several lists. A deleted role that had permissions for the product is in
// both deleted_perm and deleted_role; one that had none is in deleted_role only.
struct RolesChange {
  std::vector<RolePerms> added_perm;
  std::vector<RolePerms> deleted_perm;
  std::vector<RolePerms> deleted_role;
};
// Roles are matched by name and scope together, so a role that moves to another scope counts as
// one deleted and one new role. A new role without permissions for the product is not reported.
RolesChange CompareOmbrixRolesChange(const std::string& gproduct, const crd::OmbrixRoles& old_obj,
                                     const crd::OmbrixRoles& new_obj);

}  // namespace ombrix::api::wssdk::v1alpha1
