/*
 * Turns before and after states of workspaces, member roles and role definitions into lists of
 * what was added and what was deleted. MakeWorkspaceChange cuts two workspace objects down to
 * tracked resources, diffs resources and members, and returns a WorkspaceChange.
 * CompareWorkspaceChanges or its permission-based counterpart then takes that, pairs members with
 * resources and sends the records through an Emitter. The Fill functions build plain listings by
 * the same kind of pairing, with an empty change event. The remaining functions filter and diff
 * roles and their permissions. Nothing is kept between calls, so each comparison needs both states
 * passed in.
 */
#include "ombrix.io/api/wssdk/v1alpha1/delta.h"

#include <algorithm>
#include <unordered_set>

#include "glog/logging.h"

namespace ombrix::api::wssdk::v1alpha1 {
namespace {

// Emits records into one list, once per resource key.
class Emitter {
 public:
  // Keeps a reference, so the list must outlive the Emitter. Duplicates are found only among
  // records sent through this Emitter, not among records already in the list.
  explicit Emitter(std::vector<WorkspaceResource>& out) : out_(out) {}
  // The first record for a key wins. Roles, permissions and the change event are not part of the
  // key, so a later record that differs only in these is dropped too, and the order of calls
  // decides which event is reported.
  void Emit(WorkspaceResource r) {
    if (!keys_.insert(ResourceIndex(r.workspace_id, r.member_type.String(), r.member_name, r.resource_type.String(),
                                    r.resource_scope, r.resource_name))
             .second) {
      return;
    }
    // The key above is built from r, so r may be moved from only after the insert.
    out_.push_back(std::move(r));
  }

 private:
  std::vector<WorkspaceResource>& out_;
  std::unordered_set<std::string> keys_;
};

// Stands in for a resource when a workspace has no tracked ones, so that a member change there
// still yields a record. Only the workspace id is set.
WorkspaceResource BareWorkspace(int64_t workspace_id) {
  WorkspaceResource r;
  r.workspace_id = workspace_id;
  return r;
}

MemberRoles ToMemberRoles(const crd::WorkspaceMemberRoles& e) {
  return MemberRoles{e.member_name, MemberType(e.member_type), e.roles};
}

// Permission-based records carry permissions in place of roles, so the role names copied by
// NewResource are cleared. The permissions are taken by value: callers that reuse their list for
// several records pass a copy, others move it in.
WorkspaceResource NewResourceWithPermission(const MemberRoles& member, const WorkspaceResource& record,
                                            const ResourceEvent& event, std::vector<std::string> permissions) {
  WorkspaceResource r = NewResource(member, record, event);
  r.role_name.clear();
  r.permissions = std::move(permissions);
  return r;
}

// Grouped by resource type, types in the order first met.
std::vector<Perms> GroupByResourceType(const std::vector<std::string>& permissions) {
  // The second part of a permission is its resource type and the third its action. Parts (g, pod,
  // get), (g, node, get) and (g, pod, list) give pod with get and list, then node with get.
  std::vector<Perms> out;
  for (const auto& p : permissions) {
    const auto parts = SplitPermission(p);
    auto it = std::find_if(out.begin(), out.end(), [&](const Perms& e) { return e.resource_type == parts[1]; });
    if (it == out.end()) {
      out.push_back(Perms{std::string(parts[1]), {}});
      // push_back may reallocate and invalidate the old iterator, so it is taken afresh before the
      // action is appended.
      it = std::prev(out.end());
    }
    it->actions.emplace_back(parts[2]);
  }
  return out;
}

// Keeps the order and any duplicates of the input. An empty result means the role grants nothing
// for this product.
std::vector<std::string> ProductPermissions(const std::vector<std::string>& permissions, const std::string& gproduct) {
  std::vector<std::string> out;
  for (const auto& p : permissions) {
    if (PermEqualGProduct(p, gproduct)) out.push_back(p);
  }
  return out;
}

}  // namespace

// Workspace and member are part of the key, so one resource counts separately for each member it
// is paired with. The separators keep neighbouring parts apart: "ab" and "c" give "ab||c", while
// "a" and "bc" give "a||bc".
std::string ResourceIndex(int64_t workspace_id, const std::string& member_type, const std::string& member_name,
                          const std::string& resource_type, const std::string& resource_scope,
                          const std::string& resource_name) {
  return std::to_string(workspace_id) + "||" + member_type + "||" + member_name + "||" + resource_type + "||" +
         resource_scope + "||" + resource_name;
}

// Has no workspace or member part, so these keys can be compared only between two states of the
// same workspace.
std::string ResourceNameIndex(const std::string& name, const std::string& type, const std::string& scope) {
  return name + "|" + type + "|" + scope;
}

// An object whose name does not parse as an id is logged and treated as having no resources.
// Member, role and event fields stay at their defaults, to be filled in by later pairing.
std::vector<WorkspaceResource> FilterWorkspaceResources(const std::set<ResourceType>& types, const crd::Workspace& ws) {
  auto id = ParseWorkspaceId(ws.metadata.name);
  if (!id.ok()) {
    LOG(ERROR) << "format workspace id err: " << id.status().message();
    return {};
  }
  std::vector<WorkspaceResource> out;
  for (const auto& r : ws.status.resources) {
    if (!types.count(ResourceType(r.resource_type))) continue;
    WorkspaceResource rec;
    rec.resource_type = r.resource_type;
    rec.resource_scope = r.resource_scope;
    rec.resource_name = r.resource_name;
    rec.workspace_id = *id;
    rec.workspace_alias = ws.spec.alias;
    out.push_back(std::move(rec));
  }
  return out;
}

std::vector<MemberRoles> TransferWorkspaceAuthz(const std::vector<crd::WorkspaceMemberRoles>& authz) {
  std::vector<MemberRoles> out;
  out.reserve(authz.size());
  for (const auto& e : authz) out.push_back(ToMemberRoles(e));
  return out;
}

// Pairs each record with each member that has at least one followed role. With 2 records and 3
// members, one of whom has no followed role, the result has 4 records.
std::vector<WorkspaceResource> FillWorkspacesResourceWithMembers(const Workspaces& engine,
                                                                 const std::vector<WorkspaceResource>& records,
                                                                 const std::vector<MemberRoles>& members) {
  std::vector<WorkspaceResource> out;
  for (const auto& record : records) {
    for (const auto& m : members) {
      std::vector<std::string> kept;
      for (const auto& role : m.roles) {
        // Only the followed roles reach the record; a member's other roles are left out even when
        // the member itself is kept.
        if (engine.FollowRole(role)) kept.push_back(role);
      }
      if (kept.empty()) continue;
      // Starts from a copy of the record to keep its resource and workspace fields. Permissions
      // and event are reset below, since the input record may already carry some.
      WorkspaceResource r = record;
      r.member_name = m.member_name;
      r.member_type = m.member_type;
      r.role_name = std::move(kept);
      r.permissions.clear();
      r.change_event = ResourceEvent();
      out.push_back(std::move(r));
    }
  }
  return out;
}

// Starts with the whole old state and strikes out each resource found in the new one. Before {x,
// y} and after {y, z} leave x as deleted and report z as added. Only name, type and scope are
// compared, so a changed alias alone is no change.
std::pair<ResourceMap, ResourceMap> CompareWorkspaceResourceChange(const std::vector<WorkspaceResource>& before,
                                                                   const std::vector<WorkspaceResource>& after) {
  ResourceMap remaining, added;
  for (const auto& r : before) {
    remaining[ResourceNameIndex(r.resource_name, r.resource_type.String(), r.resource_scope)] = r;
  }
  for (const auto& r : after) {
    const std::string key = ResourceNameIndex(r.resource_name, r.resource_type.String(), r.resource_scope);
    // erase returns 0 when the old state has no such key, which is what marks the resource as
    // added.
    if (remaining.erase(key) == 0) added[key] = r;
  }
  return {std::move(added), std::move(remaining)};
}

// Both results follow the order of their input lists, not the sorted order of the set. Before {a,
// b} and after {b, c} give added {c} and deleted {a}.
std::pair<std::vector<std::string>, std::vector<std::string>> DiffRoles(const std::vector<std::string>& before,
                                                                        const std::vector<std::string>& after) {
  std::set<std::string> left(before.begin(), before.end());
  std::vector<std::string> added, deleted;
  for (const auto& r : after) {
    if (left.erase(r) == 0) added.push_back(r);
  }
  for (const auto& r : before) {
    if (left.count(r)) deleted.push_back(r);
  }
  return {std::move(added), std::move(deleted)};
}

// A member with both gained and lost roles appears in both lists, each time with only the roles
// concerned. If m goes from {a, b} to {b, c}, added holds m with {c} and deleted holds m with {a}.
DeltaMemberRoles ComparePlatformRoleChange(const std::vector<MemberRoles>& old_list,
                                           const std::vector<MemberRoles>& new_list) {
  MemberRoleMap old_map = ConvertMemberRolesToMap(old_list);
  DeltaMemberRoles out;
  for (const auto& n : new_list) {
    const std::string key = MemberKey(n.member_name, n.member_type.String());
    auto it = old_map.find(key);
    if (it == old_map.end()) {
      // A member without an old entry counts as added with its full role list.
      out.added.push_back(n);
      continue;
    }
    auto [gained, lost] = DiffRoles(it->second.roles, n.roles);
    if (!gained.empty()) out.added.push_back(MemberRoles{n.member_name, n.member_type, std::move(gained)});
    if (!lost.empty()) out.deleted.push_back(MemberRoles{n.member_name, n.member_type, std::move(lost)});
    // Removing the matched member leaves in old_map only those absent from the new list, which the
    // last loop reports as deleted with all their old roles.
    old_map.erase(it);
  }
  for (auto& [key, m] : old_map) out.deleted.push_back(std::move(m));
  return out;
}

// When two entries share a member key the later one replaces the earlier; their roles are not
// merged.
MemberRoleMap ConvertMemberRolesToMap(const std::vector<MemberRoles>& list) {
  MemberRoleMap out;
  for (const auto& m : list) out[MemberKey(m.member_name, m.member_type.String())] = m;
  return out;
}

std::pair<MemberRoleMap, MemberRoleMap> CompareWorkspaceAuthzChange(const std::vector<crd::WorkspaceMemberRoles>& before,
                                                                    const std::vector<crd::WorkspaceMemberRoles>& after) {
  DeltaMemberRoles delta = ComparePlatformRoleChange(TransferWorkspaceAuthz(before), TransferWorkspaceAuthz(after));
  return {ConvertMemberRolesToMap(delta.added), ConvertMemberRolesToMap(delta.deleted)};
}

// The id comes from the caller rather than from the objects, so member changes can still be
// reported against it when no resources were found. The filtered lists must be set before they are
// compared.
WorkspaceChange MakeWorkspaceChange(const std::set<ResourceType>& types, int64_t workspace_id,
                                    const crd::Workspace& old_ws, const crd::Workspace& new_ws) {
  WorkspaceChange c;
  c.workspace_id = workspace_id;
  c.old_resources = FilterWorkspaceResources(types, old_ws);
  c.new_resources = FilterWorkspaceResources(types, new_ws);
  std::tie(c.added_resources, c.deleted_resources) = CompareWorkspaceResourceChange(c.old_resources, c.new_resources);
  c.old_members = old_ws.status.authz;
  c.new_members = new_ws.status.authz;
  std::tie(c.added_members, c.deleted_members) = CompareWorkspaceAuthzChange(c.old_members, c.new_members);
  return c;
}

// Copies the resource and workspace fields from the record and the rest from the member.
// Permissions on the input record are not carried over.
WorkspaceResource NewResource(const MemberRoles& member, const WorkspaceResource& record, const ResourceEvent& event) {
  WorkspaceResource r;
  r.member_name = member.member_name;
  r.member_type = member.member_type;
  r.role_name = member.roles;
  r.resource_type = record.resource_type;
  r.resource_scope = record.resource_scope;
  r.resource_name = record.resource_name;
  r.workspace_id = record.workspace_id;
  r.workspace_name = record.workspace_name;
  r.workspace_alias = record.workspace_alias;
  r.change_event = event;
  return r;
}

// Added members meet the new resources and deleted members the old ones; changed resources meet
// the full member list of the same side. Say member b joins a, and resource y joins x: b gets
// authorize records for x and y, a gets a bind record for y, and the bind record of b for y is
// dropped as a duplicate, leaving 3.
Events CompareWorkspaceChanges(const WorkspaceChange& c) {
  Events out;
  // One Emitter per list, so the same member and resource may appear once in added and once in
  // deleted.
  Emitter added(out.added), deleted(out.deleted);
  for (const auto& [key, m] : c.added_members) {
    if (c.new_resources.empty()) {
      added.Emit(NewResource(m, BareWorkspace(c.workspace_id), ResourceEventAuthorize));
    } else {
      for (const auto& r : c.new_resources) added.Emit(NewResource(m, r, ResourceEventAuthorize));
    }
  }
  for (const auto& [key, m] : c.deleted_members) {
    if (c.old_resources.empty()) {
      deleted.Emit(NewResource(m, BareWorkspace(c.workspace_id), ResourceEventDeauthorize));
    } else {
      for (const auto& r : c.old_resources) deleted.Emit(NewResource(m, r, ResourceEventDeauthorize));
    }
  }
  // Must run after the member loop: for a new member on a new resource the authorize record is
  // then the one that is kept.
  for (const auto& [key, r] : c.added_resources) {
    if (c.new_members.empty()) {
      // With no members the resource change is still reported, with empty member fields.
      added.Emit(NewResource(MemberRoles{}, r, ResourceEventBindResource));
    } else {
      for (const auto& e : c.new_members) added.Emit(NewResource(ToMemberRoles(e), r, ResourceEventBindResource));
    }
  }
  for (const auto& [key, r] : c.deleted_resources) {
    if (c.old_members.empty()) {
      deleted.Emit(NewResource(MemberRoles{}, r, ResourceEventUnbindResource));
    } else {
      for (const auto& e : c.old_members) deleted.Emit(NewResource(ToMemberRoles(e), r, ResourceEventUnbindResource));
    }
  }
  return out;
}

// Returns the watched entries that some pattern matches, not the patterns themselves. The set
// reports an entry once even if several patterns match it.
std::set<std::string> FilterPermissions(const std::vector<std::string>& patterns,
                                        const std::vector<std::string>& watched) {
  std::set<std::string> out;
  for (const auto& text : patterns) {
    const Permission pattern(text);
    for (const auto& w : watched) {
      if (pattern.Check(w)) out.insert(w);
    }
  }
  return out;
}

// Roles of scopes other than workspace and folder are skipped, and so are roles that match nothing
// watched. An empty watched list therefore gives an empty result, unlike in FilterPlatformRoles,
// where it lifts the restriction.
RolesPermissions FilterRolePermissions(const crd::OmbrixRoles& roles, const std::vector<std::string>& watched) {
  RolesPermissions out;
  if (watched.empty()) return out;
  for (const auto& role : roles.status.roles) {
    if (role.auth_scope != "workspace" && role.auth_scope != "folder") continue;
    auto set = FilterPermissions(role.permissions, watched);
    if (set.empty()) continue;
    out[role.name] = std::move(set);
  }
  return out;
}

std::pair<RolesPermissions, RolesPermissions> DiffRolesPermissions(const RolesPermissions& before,
                                                                   const RolesPermissions& after) {
  // Works on copies of both sides and removes from each what they share. For role r, before {a, b}
  // and after {b, c} leave added {c} and deleted {a}.
  RolesPermissions deleted = before, added = after;
  for (auto it = deleted.begin(); it != deleted.end();) {
    auto other = added.find(it->first);
    if (other != added.end()) {
      for (auto p = it->second.begin(); p != it->second.end();) {
        // The value is erased from the added side first, while p still points at it; only then is
        // p itself erased and moved on.
        if (other->second.erase(*p)) {
          p = it->second.erase(p);
        } else {
          ++p;
        }
      }
      // A role whose permissions were all matched has gained nothing and must not show up as
      // added.
      if (other->second.empty()) added.erase(other);
    }
    it = it->second.empty() ? deleted.erase(it) : std::next(it);
  }
  return {std::move(added), std::move(deleted)};
}

// Roles decide whether a member is listed, and the permissions are then merged from the followed
// roles only. The merged list is not checked for being empty, so a followed role is enough to
// produce a record.
std::vector<WorkspaceResource> FillWorkspacesResourceWithPermission(const Workspaces& engine,
                                                                    const std::vector<WorkspaceResource>& records,
                                                                    const std::vector<MemberRoles>& members,
                                                                    const RolesPermissions& roles_permissions) {
  std::vector<WorkspaceResource> out;
  for (const auto& record : records) {
    for (const auto& m : members) {
      std::vector<std::string> kept;
      for (const auto& role : m.roles) {
        if (engine.FollowRole(role)) kept.push_back(role);
      }
      if (kept.empty()) continue;
      WorkspaceResource r = record;
      r.member_name = m.member_name;
      r.member_type = m.member_type;
      r.role_name.clear();
      r.permissions = MergePermission(kept, roles_permissions);
      r.change_event = ResourceEvent();
      out.push_back(std::move(r));
    }
  }
  return out;
}

// Works in two passes over the loaded snapshot: first it collects the permissions of each member
// per workspace, then it joins them with the tracked resources of that workspace. Roles are
// selected by their presence in roles_permissions, not by FollowRole.
std::vector<WorkspaceResource> FillWorkspacesResourceByRoles(const Workspaces& engine,
                                                             const std::set<ResourceType>& types,
                                                             const RolesPermissions& roles_permissions) {
  auto loaded = engine.LoadResources();
  // A failed load and a null snapshot both give an empty list, so the caller can't tell them from
  // a snapshot without matches.
  if (!loaded.ok() || !*loaded) return {};
  // Refers into loaded, which must stay alive until the function returns.
  const WorkspaceResources& snap = **loaded;
  std::map<int64_t, std::map<std::string, MemberPermissions>> by_workspace;
  for (const auto& [key, per_workspace] : snap.members) {
    for (const auto& [ws, entry] : per_workspace) {
      for (const auto& role : entry.roles) {
        auto rp = roles_permissions.find(role);
        if (rp == roles_permissions.end()) continue;
        // A member may hold several matching roles in one workspace. Its entry is created at the
        // first one and later ones only add permissions.
        auto [it, fresh] = by_workspace[ws].try_emplace(key);
        if (fresh) {
          it->second.member_name = entry.member_name;
          it->second.member_type = entry.member_type;
        }
        it->second.AddPermission(rp->second);
      }
    }
  }
  std::vector<WorkspaceResource> out;
  for (const auto& record : snap.resources) {
    if (!types.count(record.resource_type)) continue;
    auto ws = by_workspace.find(record.workspace_id);
    // No matching member in this workspace means no record; there is no placeholder record here.
    if (ws == by_workspace.end()) continue;
    for (const auto& [key, mp] : ws->second) {
      WorkspaceResource r = record;
      r.member_name = mp.member_name;
      r.member_type = mp.member_type;
      r.permissions = mp.permissions;
      r.role_name.clear();
      r.change_event = ResourceEvent();
      out.push_back(std::move(r));
    }
  }
  return out;
}

// Follows the same order as CompareWorkspaceChanges, but members whose changed roles grant no
// watched permission yield nothing. The keys of current must be built like those of
// deleted_members, or the lookup for permissions still held finds nothing.
Events CompareWorkspaceChangesWithPermissions(const WorkspaceChange& c, const MemberRoleMap& current,
                                              const RolesPermissions& rp) {
  Events out;
  Emitter added(out.added), deleted(out.deleted);
  for (const auto& [key, m] : c.added_members) {
    auto perms = MergePermission(m.roles, rp);
    if (perms.empty()) continue;
    if (c.new_resources.empty()) {
      added.Emit(NewResourceWithPermission(m, BareWorkspace(c.workspace_id), ResourceEventAuthorize, perms));
    } else {
      for (const auto& r : c.new_resources) added.Emit(NewResourceWithPermission(m, r, ResourceEventAuthorize, perms));
    }
  }
  for (const auto& [key, m] : c.deleted_members) {
    auto perms = MergePermission(m.roles, rp);
    if (perms.empty()) continue;
    // Losing a role does not always mean losing its permissions. If the lost role granted {get,
    // list} and the member's current roles still grant {get}, only list is reported; if they still
    // grant both, nothing is.
    if (auto still = current.find(key); still != current.end()) {
      const auto kept = MergePermission(still->second.roles, rp);
      std::vector<std::string> reduced;
      for (const auto& p : perms) {
        // binary_search needs kept to be sorted, so this step depends on MergePermission returning
        // its list in ascending order.
        if (!std::binary_search(kept.begin(), kept.end(), p)) reduced.push_back(p);
      }
      perms = std::move(reduced);
      if (perms.empty()) continue;
    }
    if (c.old_resources.empty()) {
      deleted.Emit(NewResourceWithPermission(m, BareWorkspace(c.workspace_id), ResourceEventDeauthorize, perms));
    } else {
      for (const auto& r : c.old_resources) {
        deleted.Emit(NewResourceWithPermission(m, r, ResourceEventDeauthorize, perms));
      }
    }
  }
  // Shared by bound and unbound resources. Each member's full role list counts here, since the
  // whole resource enters or leaves its reach; without members one record with empty member and
  // permissions is sent.
  auto resources = [&](const ResourceMap& changed, const std::vector<crd::WorkspaceMemberRoles>& members,
                       const ResourceEvent& event, Emitter& into) {
    for (const auto& [key, r] : changed) {
      if (members.empty()) {
        into.Emit(NewResourceWithPermission(MemberRoles{}, r, event, {}));
        continue;
      }
      for (const auto& e : members) {
        auto perms = MergePermission(e.roles, rp);
        if (!perms.empty()) into.Emit(NewResourceWithPermission(ToMemberRoles(e), r, event, std::move(perms)));
      }
    }
  };
  resources(c.added_resources, c.new_members, ResourceEventBindResource, added);
  resources(c.deleted_resources, c.old_members, ResourceEventUnbindResource, deleted);
  return out;
}

// An empty watched list means no restriction by name, yet FollowPlatformRole must still accept the
// role. Members left without roles are dropped.
std::vector<MemberRoles> FilterPlatformRoles(const Workspaces& engine, const crd::MembersRoles& obj,
                                             const std::vector<std::string>& watched) {
  const std::set<std::string> watch(watched.begin(), watched.end());
  std::vector<MemberRoles> out;
  for (const auto& m : obj.status.members) {
    std::vector<std::string> kept;
    for (const auto& role : m.roles) {
      if ((watch.empty() || watch.count(role)) && engine.FollowPlatformRole(role)) kept.push_back(role);
    }
    if (!kept.empty()) out.push_back(MemberRoles{m.member_name, MemberType(m.member_type), std::move(kept)});
  }
  return out;
}

// Roles with no permission for the product are left out, so each returned entry has at least one
// group.
std::vector<RolePerms> FilterRolePerms(const crd::OmbrixRoles& roles, const std::string& gproduct) {
  std::vector<RolePerms> out;
  for (const auto& role : roles.status.roles) {
    auto perms = GroupByResourceType(ProductPermissions(role.permissions, gproduct));
    if (perms.empty()) continue;
    out.push_back(RolePerms{role.name, role.auth_scope, TransformRoleType(role.type), std::move(perms)});
  }
  return out;
}

RolesChange CompareOmbrixRolesChange(const std::string& gproduct, const crd::OmbrixRoles& old_obj,
                                     const crd::OmbrixRoles& new_obj) {
  struct Change {
    // An absent value means the role is missing on that side; an empty list means it exists but
    // grants nothing for the product. Only the former counts as a deleted role.
    std::optional<std::vector<std::string>> before, after;
  };
  std::map<std::pair<std::string, std::string>, Change> changes;
  for (const auto& r : old_obj.status.roles) {
    changes[{r.name, r.auth_scope}] = Change{ProductPermissions(r.permissions, gproduct), std::nullopt};
  }
  for (const auto& r : new_obj.status.roles) {
    // Creates the entry when the role is new, leaving before absent.
    Change& c = changes[{r.name, r.auth_scope}];
    c.after = ProductPermissions(r.permissions, gproduct);
  }
  // A named empty list lets the references below bind to it without copying the other lists.
  static const std::vector<std::string> kNone;
  auto missing_from = [](const std::vector<std::string>& from, const std::vector<std::string>& in) {
    return std::any_of(from.begin(), from.end(),
                       [&](const std::string& p) { return std::find(in.begin(), in.end(), p) == in.end(); });
  };
  RolesChange out;
  for (const auto& [key, c] : changes) {
    const auto& before = c.before ? *c.before : kNone;
    const auto& after = c.after ? *c.after : kNone;
    // The entry carries the permissions after the change, not the difference. Going from {p, q} to
    // {q, s} puts the role in both added_perm and deleted_perm, each time with q and s. For a
    // deleted role the list is empty.
    RolePerms entry{key.first, AuthScope(key.second), RoleType(), GroupByResourceType(after)};
    if (missing_from(after, before)) out.added_perm.push_back(entry);
    if (missing_from(before, after)) out.deleted_perm.push_back(entry);
    if (!c.after) out.deleted_role.push_back(entry);
  }
  return out;
}

}  // namespace ombrix::api::wssdk::v1alpha1
