// The change-notification registrations of the client and the cache query
// that reads watched permissions.
#include "glog/logging.h"
#include "ombrix.io/api/wssdk/v1alpha1/client.h"
#include "ombrix.io/api/wssdk/v1alpha1/delta.h"
#include "pkg/kubeclient/client/typed_informer.h"

namespace ombrix::api::wssdk::v1alpha1 {
namespace {

namespace kube = vorn::kubeclient;

// Kubernetes gives an object a new resource version whenever its stored state changes, so equal
// versions mean the update brings nothing new and the update handlers return early. A null on
// either side counts as different.
template <class T>
bool SameVersion(const std::shared_ptr<const T>& a, const std::shared_ptr<const T>& b) {
  return a && b && a->metadata.resource_version == b->metadata.resource_version;
}

// Every handler call gets an empty context.
const Context& Background() {
  // Built on the first call and then shared by reference, so handlers do not see the deadline or
  // caller of the context passed at registration.
  static const Context ctx;
  return ctx;
}

// GetRolePermission reads one object by this fixed namespace and name. The roles handlers below
// use whatever object the informer delivers and do not compare it with this name.
constexpr char kRolesNamespace[] = "ombrix-system";
constexpr char kRolesName[] = "ombrix-roles";

}  // namespace

// Looks the roles object up anew on each call, so handlers that call this at event time see the
// current roles and not those present at registration. A failed lookup is logged and gives an
// empty table, which callers cannot tell from a table with no match.
RolesPermissions Client::GetRolePermission(const std::vector<std::string>& watched) const {
  auto roles = listers_.roles.Namespace(kRolesNamespace).Get(kRolesName);
  if (!roles.ok()) {
    LOG(ERROR) << "fail to get ombrix roles: " << roles.status().message();
    return {};
  }
  return FilterRolePermissions(**roles, watched);
}

absl::StatusOr<std::vector<WorkspaceResource>> Client::MemberRoleResources(const Context&,
                                                                           const ResourceQueryParams& query) {
  if (auto s = StartedCheck(); !s.ok()) return s;
  // Without watched permissions the roles lookup is skipped and Search receives an empty table.
  const RolesPermissions rp = query.watch_permissions.empty() ? RolesPermissions{}
                                                              : GetRolePermission(query.watch_permissions);
  return workspace_->Search(query, true, rp);
}

// The lambdas hold this client by pointer and the handler by copy, so the client must outlive the
// informer's use of them. The same holds for the other registrations.
absl::Status Client::RegisterDeltaResourcesHandler(const Context&, DeltaResourceHandler handler) {
  kube::TypedEventHandlerFuncs<crd::Workspace> f;
  // Serves add and delete alike: a workspace that appears or goes away has its records reported on
  // one side, and the other list stays empty.
  auto whole = [this, handler](const std::shared_ptr<const crd::Workspace>& ws, bool added) {
    auto records = FilterWorkspaceResources(resource_types_, *ws);
    if (records.empty()) return;
    Events ev;
    (added ? ev.added : ev.deleted) =
        FillWorkspacesResourceWithMembers(*workspace_, records, TransferWorkspaceAuthz(ws->status.authz));
    handler(Background(), std::move(ev));
  };
  f.add = [whole](const auto& ws, bool) { whole(ws, true); };
  f.del = [whole](const auto& ws, bool) { whole(ws, false); };
  f.update = [this, handler](const auto& old_ws, const auto& new_ws) {
    if (SameVersion(old_ws, new_ws)) return;
    // The change is usable only once workspace_id is set from the object's name below. A name that
    // does not parse is logged and the update is dropped without a handler call.
    auto change = MakeWorkspaceChange(resource_types_, 0, *old_ws, *new_ws);
    auto id = ParseWorkspaceId(old_ws->metadata.name);
    if (!id.ok()) {
      LOG(ERROR) << "format workspace id err: " << id.status().message();
      return;
    }
    change.workspace_id = *id;
    // Unlike the add and delete path there is no emptiness test here, so the handler must accept
    // Events with both lists empty.
    handler(Background(), CompareWorkspaceChanges(change));
  };
  workspace_informer_->AddEventHandler(kube::MakeEventHandler(std::move(f)));
  return absl::OkStatus();
}

// Follows the same path as RegisterDeltaResourcesHandler but hands the filtered records out as
// they are, so the workspace's authz is not read.
absl::Status Client::RegisterDeltaResourceWithoutMemberHandler(const Context&, DeltaResourceHandler handler) {
  kube::TypedEventHandlerFuncs<crd::Workspace> f;
  auto whole = [this, handler](const std::shared_ptr<const crd::Workspace>& ws, bool added) {
    auto records = FilterWorkspaceResources(resource_types_, *ws);
    if (records.empty()) return;
    Events ev;
    (added ? ev.added : ev.deleted) = std::move(records);
    handler(Background(), std::move(ev));
  };
  f.add = [whole](const auto& ws, bool) { whole(ws, true); };
  f.del = [whole](const auto& ws, bool) { whole(ws, false); };
  f.update = [this, handler](const auto& old_ws, const auto& new_ws) {
    if (SameVersion(old_ws, new_ws)) return;
    auto [added, deleted] = CompareWorkspaceResourceChange(FilterWorkspaceResources(resource_types_, *old_ws),
                                                           FilterWorkspaceResources(resource_types_, *new_ws));
    if (added.empty() && deleted.empty()) return;
    Events ev;
    // The keys serve the comparison and are dropped here; the records are moved out because the
    // two results are not used again.
    for (auto& [key, r] : added) ev.added.push_back(std::move(r));
    for (auto& [key, r] : deleted) ev.deleted.push_back(std::move(r));
    handler(Background(), std::move(ev));
  };
  workspace_informer_->AddEventHandler(kube::MakeEventHandler(std::move(f)));
  return absl::OkStatus();
}

// Listens to two sources, since who holds a watched permission depends both on a workspace's authz
// and on what the roles grant. The handler is copied into both registrations and so gets calls
// from either informer.
absl::Status Client::RegisterDeltaResourcePermissionHandler(const Context&, const std::vector<std::string>& watched,
                                                            DeltaResourceHandler handler) {
  // Refused before either informer gets a handler, so a failed call leaves nothing registered.
  if (watched.empty()) return absl::InvalidArgumentError("watch permission cannot be empty");

  kube::TypedEventHandlerFuncs<crd::Workspace> ws_f;
  auto whole = [this, watched, handler](const std::shared_ptr<const crd::Workspace>& ws, bool added) {
    auto records = FilterWorkspaceResources(resource_types_, *ws);
    if (records.empty()) return;
    auto filled = FillWorkspacesResourceWithPermission(*workspace_, records, TransferWorkspaceAuthz(ws->status.authz),
                                                       GetRolePermission(watched));
    // Having resources is not enough for an event: if the fill yields no record for the watched
    // permissions, the handler is not called.
    if (filled.empty()) return;
    Events ev;
    (added ? ev.added : ev.deleted) = std::move(filled);
    handler(Background(), std::move(ev));
  };
  ws_f.add = [whole](const auto& ws, bool) { whole(ws, true); };
  ws_f.del = [whole](const auto& ws, bool) { whole(ws, false); };
  ws_f.update = [this, watched, handler](const auto& old_ws, const auto& new_ws) {
    if (SameVersion(old_ws, new_ws)) return;
    auto change = MakeWorkspaceChange(resource_types_, 0, *old_ws, *new_ws);
    auto id = ParseWorkspaceId(old_ws->metadata.name);
    if (!id.ok()) {
      LOG(ERROR) << "format workspace id err: " << id.status().message();
      return;
    }
    change.workspace_id = *id;
    // The member map comes from the new object, and one role table read now serves the whole
    // comparison. This path therefore reports changes of the workspace; changes of the roles
    // themselves are reported by the handlers on the roles informer.
    const MemberRoleMap current = ConvertMemberRolesToMap(TransferWorkspaceAuthz(new_ws->status.authz));
    Events ev = CompareWorkspaceChangesWithPermissions(change, current, GetRolePermission(watched));
    if (ev.added.empty() && ev.deleted.empty()) return;
    handler(Background(), std::move(ev));
  };
  workspace_informer_->AddEventHandler(kube::MakeEventHandler(std::move(ws_f)));

  kube::TypedEventHandlerFuncs<crd::OmbrixRoles> roles_f;
  // Turns a roles object into workspace records. The event carries no workspace, so these are
  // looked up through workspace_ at the time of the call.
  auto spread = [this, watched, handler](const std::shared_ptr<const crd::OmbrixRoles>& roles, bool added) {
    auto records = FillWorkspacesResourceByRoles(*workspace_, resource_types_, FilterRolePermissions(*roles, watched));
    if (records.empty()) return;
    Events ev;
    (added ? ev.added : ev.deleted) = std::move(records);
    handler(Background(), std::move(ev));
  };
  roles_f.add = [spread](const auto& roles, bool) { spread(roles, true); };
  roles_f.del = [spread](const auto& roles, bool) { spread(roles, false); };
  roles_f.update = [this, watched, handler](const auto& old_roles, const auto& new_roles) {
    if (SameVersion(old_roles, new_roles)) return;
    // Both versions pass the same watched filter before they are compared, and each side of the
    // difference is then expanded into records by itself.
    auto [added, deleted] =
        DiffRolesPermissions(FilterRolePermissions(*old_roles, watched), FilterRolePermissions(*new_roles, watched));
    Events ev;
    ev.added = FillWorkspacesResourceByRoles(*workspace_, resource_types_, added);
    ev.deleted = FillWorkspacesResourceByRoles(*workspace_, resource_types_, deleted);
    // A role difference that reaches no workspace record is not reported.
    if (ev.added.empty() && ev.deleted.empty()) return;
    handler(Background(), std::move(ev));
  };
  roles_informer_->AddEventHandler(kube::MakeEventHandler(std::move(roles_f)));
  return absl::OkStatus();
}

absl::Status Client::RegisterDeltaGlobalAuthzHandler(const Context&, const std::vector<std::string>& roles,
                                                     DeltaGlobalRolesHandler handler) {
  kube::TypedEventHandlerFuncs<crd::MembersRoles> f;
  auto whole = [this, roles, handler](const std::shared_ptr<const crd::MembersRoles>& obj, bool added) {
    auto members = FilterPlatformRoles(*workspace_, *obj, roles);
    if (members.empty()) return;
    DeltaMemberRoles delta;
    (added ? delta.added : delta.deleted) = std::move(members);
    handler(Background(), std::move(delta));
  };
  f.add = [whole](const auto& obj, bool) { whole(obj, true); };
  f.del = [whole](const auto& obj, bool) { whole(obj, false); };
  // Old and new are filtered by the same role list before the comparison. The result goes out
  // without an emptiness test, so a handler may receive a delta with nothing in it.
  f.update = [this, roles, handler](const auto& old_obj, const auto& new_obj) {
    if (SameVersion(old_obj, new_obj)) return;
    handler(Background(), ComparePlatformRoleChange(FilterPlatformRoles(*workspace_, *old_obj, roles),
                                                    FilterPlatformRoles(*workspace_, *new_obj, roles)));
  };
  members_roles_informer_->AddEventHandler(kube::MakeEventHandler(std::move(f)));
  return absl::OkStatus();
}

// Reports permissions filtered by the client's own product, with no workspace or member attached.
absl::Status Client::RegisterRoleChangeHandler(const Context&, RoleChangeHandler handler) {
  kube::TypedEventHandlerFuncs<crd::OmbrixRoles> f;
  f.add = [this, handler](const auto& obj, bool) {
    auto perms = FilterRolePerms(*obj, gproduct_.String());
    if (perms.empty()) return;
    RoleChangedEvents ev;
    ev.added_perm = std::move(perms);
    handler(Background(), std::move(ev));
  };
  f.del = [this, handler](const auto& obj, bool) {
    auto perms = FilterRolePerms(*obj, gproduct_.String());
    if (perms.empty()) return;
    RoleChangedEvents ev;
    // Removing the whole object fills deleted_perm and leaves deleted_role empty; deleted_role is
    // filled by the update path alone.
    ev.deleted_perm = std::move(perms);
    handler(Background(), std::move(ev));
  };
  f.update = [this, handler](const auto& old_obj, const auto& new_obj) {
    if (SameVersion(old_obj, new_obj)) return;
    RolesChange c = CompareOmbrixRolesChange(gproduct_.String(), *old_obj, *new_obj);
    if (c.added_perm.empty() && c.deleted_perm.empty() && c.deleted_role.empty()) return;
    // Positional initialization must follow the field order of RoleChangedEvents. The three lists
    // share one type, so a swap would still compile.
    handler(Background(), RoleChangedEvents{std::move(c.added_perm), std::move(c.deleted_perm),
                                            std::move(c.deleted_role)});
  };
  roles_informer_->AddEventHandler(kube::MakeEventHandler(std::move(f)));
  return absl::OkStatus();
}

}  // namespace ombrix::api::wssdk::v1alpha1
