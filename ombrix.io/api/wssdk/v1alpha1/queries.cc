// The engine's read operations: resource search, global roles, role
// permissions and the current caller's permissions in a workspace.
#include <algorithm>
#include <iterator>

#include "ombrix.io/api/utils/sdk_error.h"
#include "ombrix.io/api/wssdk/v1alpha1/workspaces.h"

namespace ombrix::api::wssdk::v1alpha1 {
namespace {

using utils::InvalidWorkspaceResourceErr;
using utils::LoadPermissionError;
using utils::PermissionFormatErr;

// The returned pointer refers into the index, so it is good only as long as the snapshot that owns
// the index is held.
const Positions* Lookup(const std::unordered_map<std::string, Positions>& index, const std::string& key) {
  auto it = index.find(key);
  return it == index.end() ? nullptr : &it->second;
}

// Both inputs must be ascending, as std::set_intersection requires. The output is ascending too,
// so it can be passed in again for the next criterion.
Positions Intersect(const Positions& a, const Positions& b) {
  Positions out;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

std::vector<std::string> SortedUnique(std::vector<std::string> v) {
  // Sorting has to come first, since std::unique drops only equal neighbours.
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

struct Membership {
  int64_t workspace_id;
  const MemberRoles* roles;
};

// Member expansion: one copy of each record per member of its workspace whose
// roles give it at least one of the watched permissions.
std::vector<WorkspaceResource> ResourceWithMembers(const WorkspaceResources& snap,
                                                   const std::vector<const WorkspaceResource*>& records, bool expand,
                                                   const std::optional<std::string>& member_name,
                                                   const std::optional<MemberType>& member_type,
                                                   const RolesPermissions& roles_permissions) {
  // Without expansion the records are copied as they stand, and neither the member arguments nor
  // the watched permissions are looked at.
  if (!expand) {
    std::vector<WorkspaceResource> out;
    out.reserve(records.size());
    for (const WorkspaceResource* r : records) out.push_back(*r);
    return out;
  }
  // Members are grouped by workspace once, up front, so each record then needs a single lookup.
  // The pointers refer into snap.members and must not outlive the snapshot.
  std::map<int64_t, std::vector<const MemberRoles*>> by_workspace;
  auto gather = [&](const std::map<int64_t, MemberRoles>& per_workspace) {
    for (const auto& [ws, roles] : per_workspace) by_workspace[ws].push_back(&roles);
  };
  // Narrowing to one member needs both name and type, because the two together form the key. With
  // just one of them, the members are gathered without narrowing.
  if (member_name && member_type) {
    auto it = snap.members.find(MemberKey(*member_name, member_type->String()));
    if (it != snap.members.end()) gather(it->second);
  } else {
    for (const auto& [key, per_workspace] : snap.members) gather(per_workspace);
  }
  std::vector<WorkspaceResource> out;
  for (const WorkspaceResource* record : records) {
    auto it = by_workspace.find(record->workspace_id);
    if (it == by_workspace.end()) continue;
    for (const MemberRoles* m : it->second) {
      auto perms = MergePermission(m->roles, roles_permissions);
      // A member whose roles grant no watched permission gets no copy. With an empty
      // roles_permissions table this holds for each member, so the expanded result is empty.
      if (perms.empty()) continue;
      WorkspaceResource copy = *record;
      copy.member_name = m->member_name;
      copy.member_type = m->member_type;
      copy.permissions = std::move(perms);
      // The copy tells what the member may do, not what changed, so role names and the change
      // event of the stored record are reset.
      copy.role_name.clear();
      copy.change_event = ResourceEvent();
      out.push_back(std::move(copy));
    }
  }
  return out;
}

// A member's own global roles, as the snapshot holds them.
const std::vector<std::string>& OwnGlobalRoles(const PlatformMemberRoles& snap, const std::string& name,
                                               const MemberType& type) {
  // Static, because the function returns a reference, which has to stay valid after the call when
  // the member has no entry.
  static const std::vector<std::string> kNone;
  auto it = snap.index.find(MemberKey(name, type.String()));
  // The index counts from 1. Position 0 and positions past the end are treated as "no roles";
  // position 1 reads roles[0].
  if (it == snap.index.end() || it->second == 0 || it->second > snap.roles.size()) return kNone;
  return snap.roles[it->second - 1].roles;
}

}  // namespace

// Positions count from 1 and may come in any order; the result follows the order of resources.
// With three resources, positions {3, 9, 1} give the first and the third, and 9 is skipped. A
// repeated position repeats its record.
std::vector<WorkspaceResource> Fetch(const std::vector<WorkspaceResource>& resources, const Positions& positions) {
  Positions sorted = positions;
  std::sort(sorted.begin(), sorted.end());
  std::vector<WorkspaceResource> out;
  out.reserve(sorted.size());
  for (size_t p : sorted) {
    if (p >= 1 && p <= resources.size()) out.push_back(resources[p - 1]);
  }
  return out;
}

// Roles are alternatives: the first pattern that matches settles it. A role absent from the table
// grants nothing, and an empty role list gives false.
bool CheckPermission(const RolePermissions& roles_permissions, const std::vector<std::string>& roles,
                     std::string_view permission) {
  for (const auto& role : roles) {
    auto it = roles_permissions.find(role);
    if (it == roles_permissions.end()) continue;
    for (const auto& p : it->second.permissions) {
      if (p.Check(permission)) return true;
    }
  }
  return false;
}

bool CheckWorkspaceAnyPermission(const RolePermissions& roles_permissions, const std::vector<std::string>& roles) {
  const auto& table = WorkspacePermissions();
  for (const auto& role : roles) {
    auto it = roles_permissions.find(role);
    if (it == roles_permissions.end()) continue;
    for (const auto& p : it->second.permissions) {
      // The pattern's own text goes to the lookup, with a "*" left in it, because no concrete
      // permission is asked for here.
      if (IsWorkspacePermission(table, p.Text())) return true;
    }
  }
  return false;
}

bool CheckPermissionAndAnyPermission(const RolePermissions& roles_permissions, const std::vector<std::string>& roles,
                                     const std::optional<std::string>& permission, bool any_workspace) {
  // The any-workspace question takes precedence: when it is set, a permission given beside it is
  // not looked at.
  if (any_workspace) return CheckWorkspaceAnyPermission(roles_permissions, roles);
  if (permission) return CheckPermission(roles_permissions, roles, *permission);
  return false;
}

// Fills found.records with pointers into found.snapshot, so the caller must keep found alive while
// reading them. A snapshot already present in found is used instead of loading one. Records are
// appended in snapshot order.
absl::Status Workspaces::Find(const std::optional<ResourceQueryParams>& query, Found& found) const {
  // The asked permission is the text that role patterns are matched against, so it has to be
  // concrete; "*" belongs to the patterns.
  if (query && query->permission && query->permission->find('*') != std::string::npos) {
    return PermissionFormatErr.ToStatus();
  }
  if (!found.snapshot) {
    auto loaded = LoadResources();
    if (!loaded.ok()) return InvalidWorkspaceResourceErr.ToStatus();
    found.snapshot = std::move(*loaded);
  }
  const WorkspaceResources& snap = *found.snapshot;
  std::vector<const WorkspaceResource*>& out = found.records;
  auto take_all = [&] {
    out.reserve(out.size() + snap.resources.size());
    for (const WorkspaceResource& r : snap.resources) out.push_back(&r);
    return absl::OkStatus();
  };
  if (!query) return take_all();
  const ResourceQueryParams& q = *query;

  // The permission is not among these criteria. It is consulted further down, together with a
  // member name and type, so a query with nothing but a permission takes the whole snapshot.
  const bool any_criterion = q.workspace_id || q.member_name || q.member_type || q.resource_name ||
                             q.resource_scope || q.resource_type;
  if (!any_criterion) return take_all();

  static const Positions kEmpty;
  // The index entries are read in place; only the allowed workspaces'
  // positions are gathered into a set of their own.
  Positions first;
  std::vector<const Positions*> sets;
  // A value with no index entry becomes an empty set rather than being left out. Leaving it out
  // would widen the result, as if that criterion had not been asked.
  auto add_set = [&](const Positions* p) { sets.push_back(p ? p : &kEmpty); };
  auto add_other_criteria = [&] {
    // A snapshot without indexes yields an empty set here, and so no records, instead of a scan of
    // the resources.
    if (q.resource_name) add_set(snap.indexed ? Lookup(snap.index_resource_name, *q.resource_name) : nullptr);
    if (q.resource_scope) add_set(snap.indexed ? Lookup(snap.index_resource_scope, *q.resource_scope) : nullptr);
    if (q.resource_type) add_set(snap.indexed ? Lookup(snap.index_resource_type, q.resource_type->String()) : nullptr);
  };
  auto workspace_positions = [&](int64_t id) -> const Positions* {
    if (!snap.indexed) return nullptr;
    auto it = snap.index_workspace_id.find(id);
    return it == snap.index_workspace_id.end() ? nullptr : &it->second;
  };

  if (q.member_name && q.member_type && (q.permission || q.WithWorkspaceAnyPermission())) {
    auto members = LoadMembersRoles();
    if (!members.ok()) return LoadPermissionError.ToStatus();
    // Only the member's own global roles count here, a user's groups none.
    const std::vector<std::string>& global = OwnGlobalRoles(**members, *q.member_name, *q.member_type);
    auto perms = LoadPermissions();
    if (!perms.ok()) return LoadPermissionError.ToStatus();
    const bool any = q.WithWorkspaceAnyPermission();
    std::vector<int64_t> allowed;
    // Global roles are tried first, since they hold across workspaces: a match allows each known
    // workspace, or just the requested one if it exists. Otherwise the member's roles are tested
    // workspace by workspace, so a role held in workspace 7 opens 7 and not 8.
    if (CheckPermissionAndAnyPermission(**perms, global, q.permission, any)) {
      if (q.workspace_id) {
        if (snap.ws_ids.count(*q.workspace_id)) allowed.push_back(*q.workspace_id);
      } else {
        for (const auto& [id, ws] : snap.ws_ids) allowed.push_back(id);
      }
    } else {
      auto it = snap.members.find(MemberKey(*q.member_name, q.member_type->String()));
      if (it != snap.members.end()) {
        for (const auto& [id, roles] : it->second) {
          if (q.workspace_id && *q.workspace_id != id) continue;
          if (CheckPermissionAndAnyPermission(**perms, roles.roles, q.permission, any)) allowed.push_back(id);
        }
      }
    }
    // Having access to no workspace is a normal answer with no records, not an error.
    if (allowed.empty()) return absl::OkStatus();
    for (int64_t id : allowed) {
      if (const Positions* p = workspace_positions(id)) first.insert(first.end(), p->begin(), p->end());
    }
    // The positions were appended workspace by workspace and are not ascending as a whole; say {2,
    // 5} from one and {1, 4} from the next. Intersect needs {1, 2, 4, 5}, and the output order
    // depends on it as well.
    std::sort(first.begin(), first.end());
    sets.push_back(&first);
    add_other_criteria();
  } else {
    if (q.workspace_id) add_set(workspace_positions(*q.workspace_id));
    add_other_criteria();
  }

  // Reached when the criteria given produce no set, such as a member name alone; the result then
  // stays empty.
  if (sets.empty()) return absl::OkStatus();
  // Smallest first, because an intersection is no larger than its smaller input: with sizes 500, 3
  // and 40, no intermediate result exceeds 3 positions. The order of the sets does not affect the
  // final result.
  std::sort(sets.begin(), sets.end(), [](const Positions* a, const Positions* b) { return a->size() < b->size(); });
  auto take = [&](const Positions& positions) {
    for (size_t p : positions) {
      if (p >= 1 && p <= snap.resources.size()) out.push_back(&snap.resources[p - 1]);
    }
  };
  // A single set is its own answer, and the step below reads sets[1], which would not exist.
  if (sets.size() == 1) {
    take(*sets[0]);
    return absl::OkStatus();
  }
  Positions result = Intersect(*sets[0], *sets[1]);
  for (size_t i = 2; i < sets.size() && !result.empty(); ++i) result = Intersect(result, *sets[i]);
  take(result);
  return absl::OkStatus();
}

absl::StatusOr<std::vector<WorkspaceResource>> Workspaces::Search(const std::optional<ResourceQueryParams>& query,
                                                                  bool expand_members,
                                                                  const RolesPermissions& roles_permissions) const {
  // Keeps the snapshot alive until ResourceWithMembers has copied the records out; the returned
  // vector no longer depends on it.
  Found found;
  if (absl::Status st = Find(query, found); !st.ok()) return st;
  if (!query) return ResourceWithMembers(*found.snapshot, found.records, expand_members, {}, {}, roles_permissions);
  return ResourceWithMembers(*found.snapshot, found.records, expand_members, query->member_name, query->member_type,
                             roles_permissions);
}

absl::StatusOr<std::optional<Workspace>> Workspaces::GetWorkspace(int64_t workspace_id) const {
  auto loaded = LoadResources();
  if (!loaded.ok()) return loaded.status();
  auto it = (*loaded)->ws_ids.find(workspace_id);
  // An unknown workspace is a successful call with an empty optional, so callers must check both
  // the status and the value.
  if (it == (*loaded)->ws_ids.end()) return std::optional<Workspace>();
  return std::optional<Workspace>(it->second);
}

absl::StatusOr<MemberRoles> Workspaces::GetGlobalRoles(const std::string& member_name,
                                                       const std::vector<std::string>& groups,
                                                       const MemberType& member_type) const {
  auto loaded = LoadMembersRoles();
  if (!loaded.ok()) return LoadPermissionError.ToStatus();
  const PlatformMemberRoles& snap = **loaded;
  // A group takes no roles from other groups, so the groups argument plays no part for it.
  if (member_type == MemberTypeGroup) return snap.Get(member_name, member_type);
  MemberRoles out{member_name, member_type, snap.Get(member_name, member_type).roles};
  std::unordered_set<std::string> seen(out.roles.begin(), out.roles.end());
  for (const auto& g : groups) {
    for (const auto& role : snap.Get(g, MemberTypeGroup).roles) {
      // The member's own roles come first, then those each group adds, in group order: own {a, b}
      // and group {b, c} give {a, b, c}.
      if (seen.insert(role).second) out.roles.push_back(role);
    }
  }
  return out;
}

absl::StatusOr<std::shared_ptr<const PlatformMemberRoles>> Workspaces::GetAllGlobalRoles() const {
  auto loaded = LoadMembersRoles();
  if (!loaded.ok()) return LoadPermissionError.ToStatus();
  return loaded;
}

absl::StatusOr<bool> Workspaces::VerifyGlobalPermission(const std::vector<std::string>& roles,
                                                        const std::string& permission) const {
  auto perms = LoadPermissions();
  // A failed load is returned as an error, so callers can tell "not known" from a plain false.
  if (!perms.ok()) return LoadPermissionError.ToStatus();
  return CheckPermission(**perms, roles, permission);
}

RolePerms Workspaces::TransferRolePerms(const RoleDetail& role, const std::string& name) const {
  RolePerms out{name, role.auth_scope, role.role_type, {}};
  // Resource types in the order first met.
  for (const auto& p : role.permissions) {
    // Besides picking the product, this ensures exactly three parts, which makes reading parts[1]
    // and parts[2] below valid.
    if (!PermEqualGProduct(p.Text(), gproduct_.String())) continue;
    const auto parts = SplitPermission(p.Text());
    auto it = std::find_if(out.perms.begin(), out.perms.end(),
                           [&](const Perms& e) { return e.resource_type == parts[1]; });
    if (it == out.perms.end()) {
      out.perms.push_back(Perms{std::string(parts[1]), {}});
      // push_back may move the elements and invalidate the old iterator, so it is set anew to the
      // entry just added.
      it = std::prev(out.perms.end());
    }
    // Actions are gathered per resource type: p.node.get, p.cluster.get, p.node.list become node
    // {get, list} and cluster {get}. Repeats are kept, so "*.node.get" beside "p.node.get" lists
    // get twice.
    it->actions.emplace_back(parts[2]);
  }
  return out;
}

absl::StatusOr<RolePerms> Workspaces::GetRolePermissionsByRole(const std::string& role) const {
  auto perms = LoadPermissions();
  if (!perms.ok()) return LoadPermissionError.ToStatus();
  auto it = (*perms)->find(role);
  // An unknown role gives an empty RolePerms with an OK status; its name is not filled in.
  if (it == (*perms)->end()) return RolePerms{};
  return TransferRolePerms(it->second, role);
}

absl::StatusOr<std::vector<RolePerms>> Workspaces::ListRoles(const std::string& auth_scope,
                                                             const std::string& role_type) const {
  auto perms = LoadPermissions();
  if (!perms.ok()) return LoadPermissionError.ToStatus();
  std::vector<RolePerms> out;
  // The map is ordered by role name.
  for (const auto& [name, role] : **perms) {
    // An empty filter string means no restriction on that property.
    if (!auth_scope.empty() && role.auth_scope.String() != auth_scope) continue;
    if (!role_type.empty() && role.role_type.String() != role_type) continue;
    if (role.permissions.empty()) continue;
    RolePerms rp = TransferRolePerms(role, name);
    // A role that grants nothing for this product is left out, even when it passes both filters.
    if (!rp.perms.empty()) out.push_back(std::move(rp));
  }
  return out;
}

absl::StatusOr<std::vector<std::string>> Workspaces::ListPlatformRoleForCurrentUser(const Caller& caller) const {
  auto loaded = LoadMembersRoles();
  if (!loaded.ok()) return InvalidWorkspaceResourceErr.ToStatus();
  const PlatformMemberRoles& snap = **loaded;
  std::vector<std::string> roles = snap.Get(caller.username, MemberTypeUser).roles;
  for (const auto& g : caller.groups) {
    const auto group_roles = snap.Get(g, MemberTypeGroup).roles;
    roles.insert(roles.end(), group_roles.begin(), group_roles.end());
  }
  // A role held both directly and through a group appears once. The result is ascending, so it
  // does not show where a role came from.
  return SortedUnique(std::move(roles));
}

absl::StatusOr<std::vector<std::string>> Workspaces::ListWorkspaceAndFolderRoleByWorkspaceForCurrentUser(
    const Caller& caller, int64_t workspace_id) const {
  auto loaded = LoadResources();
  if (!loaded.ok()) return InvalidWorkspaceResourceErr.ToStatus();
  const WorkspaceResources& snap = **loaded;
  std::vector<std::string> roles;
  // Adds the roles that one name and type holds in this workspace. A member who is unknown, or has
  // no entry for the workspace, adds nothing and causes no error.
  auto collect = [&](const std::string& name, const MemberType& type) {
    auto it = snap.members.find(MemberKey(name, type.String()));
    if (it == snap.members.end()) return;
    auto ws = it->second.find(workspace_id);
    if (ws == it->second.end()) return;
    roles.insert(roles.end(), ws->second.roles.begin(), ws->second.roles.end());
  };
  collect(caller.username, MemberTypeUser);
  for (const auto& g : caller.groups) collect(g, MemberTypeGroup);
  return SortedUnique(std::move(roles));
}

absl::StatusOr<std::vector<Perms>> Workspaces::ListRolePermissionsByWorkspaceForCurrentUser(
    const Caller& caller, int64_t workspace_id) const {
  auto product_perms = LoadResourcePermissions();
  if (!product_perms.ok()) return LoadPermissionError.ToStatus();
  // "*" is in the set from the start, so a platform role's grant on the "*" resource type passes
  // the test below even if the product lists no types.
  std::set<std::string> non_platform_types = {"*"};
  // Collects the resource types that the product declares in some scope other than "platform".
  // Scopes, their permission lists and the entries may each be absent, hence the checks before
  // reading.
  if (auto it = (*product_perms)->find(gproduct_.String()); it != (*product_perms)->end() && it->second) {
    if (const auto& scopes = it->second->spec.auth_scopes) {
      for (const auto& scope : *scopes) {
        if (!scope || scope->scope == "platform" || !scope->resource_permissions) continue;
        for (const auto& rp : *scope->resource_permissions) {
          if (rp) non_platform_types.insert(rp->resource_type);
        }
      }
    }
  }
  auto platform = ListPlatformRoleForCurrentUser(caller);
  if (!platform.ok()) return platform.status();
  auto local = ListWorkspaceAndFolderRoleByWorkspaceForCurrentUser(caller, workspace_id);
  if (!local.ok()) return local.status();
  std::vector<std::string> roles = std::move(*platform);
  roles.insert(roles.end(), local->begin(), local->end());

  std::map<std::string, std::set<std::string>> actions;
  for (const auto& role : roles) {
    auto rp = GetRolePermissionsByRole(role);
    if (!rp.ok()) return rp.status();
    for (const auto& p : rp->perms) {
      // A role of another scope counts in full. A platform role counts just for types that also
      // exist outside the platform scope: if node is declared under "platform" alone, a platform
      // role's node actions are dropped here.
      if (rp->auth_scope.String() != "platform" || non_platform_types.count(p.resource_type)) {
        actions[p.resource_type].insert(p.actions.begin(), p.actions.end());
      }
    }
  }
  auto star = actions.find("*");
  // "*" on "*" covers whatever else was collected, so one entry replaces the list.
  if (star != actions.end() && star->second.count("*")) return std::vector<Perms>{Perms{"*", {"*"}}};
  if (star != actions.end()) {
    // A copy, because the loop also visits the "*" entry and would otherwise insert a set into
    // itself. With "*" {get} and node {list}, node ends as {get, list} and "*" stays {get}.
    const std::set<std::string> star_actions = star->second;
    for (auto& [type, set] : actions) set.insert(star_actions.begin(), star_actions.end());
  }
  std::vector<Perms> out;
  for (const auto& [type, set] : actions) out.push_back(Perms{type, std::vector<std::string>(set.begin(), set.end())});
  return out;
}

absl::StatusOr<std::vector<Member>> Workspaces::ListWorkspaceUsersByPermission(int64_t workspace_id,
                                                                               const std::string& permission) const {
  auto all = GetAllGlobalRoles();
  if (!all.ok()) return all.status();
  auto perms = LoadPermissions();
  if (!perms.ok()) return LoadPermissionError.ToStatus();
  auto loaded = LoadResources();
  if (!loaded.ok()) return InvalidWorkspaceResourceErr.ToStatus();
  // A set, so a member who qualifies both globally and in the workspace is returned once.
  std::set<Member> members;
  for (const auto& m : (*all)->roles) {
    if (m.member_type == MemberTypeGroup) continue;
    if (CheckPermission(**perms, m.roles, permission)) members.insert(Member{m.member_name, m.member_type});
  }
  // The map is keyed by member first, so finding one workspace's members means going through the
  // members and looking the workspace up in each.
  for (const auto& [key, per_workspace] : (*loaded)->members) {
    auto it = per_workspace.find(workspace_id);
    if (it == per_workspace.end()) continue;
    if (CheckPermission(**perms, it->second.roles, permission)) {
      members.insert(Member{it->second.member_name, it->second.member_type});
    }
  }
  // Ordered by name, then type.
  return std::vector<Member>(members.begin(), members.end());
}

bool Workspaces::FollowRole(const std::string& role) const {
  auto perms = LoadPermissions();
  // The bool result has no room for an error: a failed load answers false, the same as an unknown
  // role.
  if (!perms.ok()) return false;
  auto it = (*perms)->find(role);
  if (it == (*perms)->end()) return false;
  for (const auto& p : it->second.permissions) {
    if (PermEqualGProduct(p.Text(), gproduct_.String())) return true;
  }
  return false;
}

bool Workspaces::FollowPlatformRole(const std::string& role) const {
  auto perms = LoadPermissions();
  if (!perms.ok()) return false;
  auto it = (*perms)->find(role);
  // The end test must stay first, since the scope is read through the iterator. Beyond FollowRole,
  // the role must have the "platform" scope; a failed load gives false here too.
  if (it == (*perms)->end() || it->second.auth_scope.String() != "platform") return false;
  for (const auto& p : it->second.permissions) {
    if (PermEqualGProduct(p.Text(), gproduct_.String())) return true;
  }
  return false;
}

}  // namespace ombrix::api::wssdk::v1alpha1
