/*
 * Answers permission and listing questions out of an in-memory engine that four informers feed.
 * Start opens the channel, creates the engine, hooks it to the informers, waits for their caches
 * and for one full rebuild, and then sets serving_. A question about the current caller checks the
 * start state, takes the names from the context or from a verified token, and queries the engine
 * for the user and then for the groups. Two of the listings and the workspace verdict first look
 * in CallerAnswers under the current snapshot generations. Stop turns the answers off, and the
 * destructor joins the engine thread.
 */
#include "ombrix.io/api/wssdk/v1alpha1/client.h"

#include <algorithm>
#include <future>
#include <map>
#include <typeindex>
#include <unordered_set>

#include "glog/logging.h"
#include "ombrix.io/api/utils/sdk_error.h"
#include "ombrix.io/api/utils/token.h"
#include "ombrix.io/api/wssdk/v1alpha1/caller_answers.h"

namespace ombrix::api::wssdk::v1alpha1 {
namespace {

namespace kube = vorn::kubeclient;
namespace inf = ombrix::api::crd::informers;
using utils::ClientNotStartedErr;

// Gives the informers the same clock that InitWorkspace hands to the engine, so a test clock
// drives both.
ombrix::api::crd::informers::SharedInformerFactory::Options FactoryOptions(const ClientOptions& options) {
  ombrix::api::crd::informers::SharedInformerFactory::Options o;
  o.informer_options.clock = options.clock;
  return o;
}

// Wakes the rebuild of one kind on every real change; a resync (same
// resourceVersion) wakes nothing.
std::shared_ptr<kube::ResourceEventHandler> WakeHandler(std::function<void()> wake) {
  auto h = std::make_shared<kube::ResourceEventHandlerFuncs>();
  h->add = [wake](const kube::StoredObject&, bool) { wake(); };
  h->update = [wake](const kube::StoredObject& old_obj, const kube::StoredObject& new_obj) {
    // The versions are compared only when both objects carry metadata; if either lacks it, the
    // update counts as a change, since a needless rebuild costs less than a lost one.
    if (old_obj.meta && new_obj.meta && old_obj.meta->resource_version == new_obj.meta->resource_version) return;
    wake();
  };
  h->del = [wake](const kube::StoredObject&, bool) { wake(); };
  return h;
}

// {"a","b"} becomes "[a b]" and an empty list "[]".
std::string Join(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? " " : "") + v[i];
  return out + "]";
}

}  // namespace

std::vector<ResourceType> DefaultResourceTypes() { return {"cluster", "cluster-namespace", "shared-cluster"}; }

// Members are initialised in the order the class declares them, not in the order written here.
// options_ must precede informer_factory_, which reads it; the factory must precede the four
// informers, and those must precede listers_, which takes their indexers. Nothing runs yet: the
// informers and the engine thread begin in Start.
Client::Client(std::shared_ptr<const ombrix::api::crd::clientset::Interface> clientset, GProduct gproduct,
               std::chrono::nanoseconds resync, const std::vector<ResourceType>& resource_types,
               ClientOptions options)
    : gproduct_(std::move(gproduct)),
      options_(std::move(options)),
      resource_types_(resource_types.begin(), resource_types.end()),
      informer_factory_(std::move(clientset), resync, FactoryOptions(options_)),
      workspace_informer_(informer_factory_.Ombrix().V1alpha1().Workspaces().Informer()),
      roles_informer_(informer_factory_.Ombrix().V1alpha1().OmbrixRoleses().Informer()),
      members_roles_informer_(informer_factory_.Ombrix().V1alpha1().MembersRoleses().Informer()),
      resource_permissions_informer_(informer_factory_.Ombrix().V1alpha1().GProductResourcePermissionses().Informer()),
      listers_{inf::WorkspaceLister(workspace_informer_->GetIndexer()),
               inf::OmbrixRolesLister(roles_informer_->GetIndexer()),
               inf::MembersRolesLister(members_roles_informer_->GetIndexer()),
               inf::GProductResourcePermissionsLister(resource_permissions_informer_->GetIndexer())} {
  // Start passes these credentials to CreateChannel, so a null pointer is replaced here. The
  // default channel is unencrypted.
  if (!options_.credentials) options_.credentials = grpc::InsecureChannelCredentials();
}

Client::~Client() {
  // The engine thread watches the token of stop_, not the jthread's own, so the request that a
  // jthread's destructor makes would not end it. The stop must therefore be requested here before
  // the join, or the join would wait for a thread that has no reason to finish.
  stop_.request_stop();
  if (engine_task_.joinable()) engine_task_.join();
}

absl::Status Client::StartedCheck() const {
  // The fast path takes no lock. The acquire pairs with the release store at the end of Start, so
  // a thread that reads true here also sees workspace_ and the stubs that Start set up.
  if (serving_.load(std::memory_order_acquire)) return absl::OkStatus();
  // Waits for a Start under way, as a call always did.
  std::shared_lock lock(start_lock_);
  // started_ is guarded by start_lock_. Start holds that lock exclusively for its whole run, so by
  // the time the shared lock is granted the flag is settled.
  if (!started_) return ClientNotStartedErr.ToStatus();
  return absl::OkStatus();
}

std::optional<AnswersVersion> Client::CurrentAnswersVersion() const {
  // Stopped, the client answers "not started": nothing it read before holds.
  if (!serving_.load(std::memory_order_acquire)) return std::nullopt;
  // Reading workspace_ without the lock is allowed because serving_ was seen true, and Start
  // assigns the pointer before it sets that flag.
  return workspace_->SnapshotGenerations();
}

void Client::InitWorkspace() {
  // Start calls this under start_lock_, before the informer factory runs, so the handlers are in
  // place when the first objects arrive. The engine gets the same listers the informers fill, and
  // reads through them when a handler wakes it.
  workspace_ = std::make_shared<Workspaces>(gproduct_, resource_types_, listers_, options_.clock);
  // The handlers outlive nothing they use: they hold the engine themselves.
  std::shared_ptr<Workspaces> engine = workspace_;
  // A change to one kind wakes the rebuild for that kind alone: a workspace reindexes, roles renew
  // the permissions, and members and resource permissions each have their own notification.
  workspace_informer_->AddEventHandler(WakeHandler([engine] { engine->ReindexNotify(); }));
  roles_informer_->AddEventHandler(WakeHandler([engine] { engine->UpdatePermissionsNotify(); }));
  members_roles_informer_->AddEventHandler(WakeHandler([engine] { engine->UpdateMembersRolesNotify(); }));
  resource_permissions_informer_->AddEventHandler(
      WakeHandler([engine] { engine->UpdateResourcePermissionsNotify(); }));
}

// Brings the client into service and blocks until that is done, has failed or is stopped. It holds
// start_lock_ throughout, so questions asked meanwhile wait in StartedCheck. The order matters:
// engine and handlers first, then the thread, then the informers, then a rebuild from full caches,
// and serving_ last.
absl::Status Client::Start() {
  std::unique_lock lock(start_lock_);
  // The client is started once; a second call finds it running.
  if (engine_task_.joinable()) return absl::OkStatus();
  if (!started_) {
    channel_ = grpc::CreateChannel(host_, options_.credentials);
    if (!channel_) {
      return utils::WithError(utils::GRPCInitError, absl::UnavailableError("cannot create a channel to " + host_))
          .ToStatus();
    }
    workspace_client_ = ::v1alpha1::workspace::Workspace::NewStub(channel_);
    user_client_ = ::v1alpha1::user::Users::NewStub(channel_);
    group_client_ = ::v1alpha1::group::Group::NewStub(channel_);
    InitWorkspace();
  }
  started_ = true;
  // The promise is shared because Start can return early, for instance when a cache fails to sync,
  // while the engine thread may still call back. The callback must run at most once, as a second
  // set_value would throw.
  auto ran = std::make_shared<std::promise<void>>();
  std::future<void> ran_signal = ran->get_future();
  // The thread holds its own reference to the engine, so the engine lives at least as long as Run
  // does.
  engine_task_ = std::jthread([engine = workspace_, stop = stop_.get_token(), ran] {
    engine->Run(stop, [ran] { ran->set_value(); });
  });
  informer_factory_.Start(stop_.get_token());
  LOG(INFO) << "wait informer caches synced ...";
  const std::map<std::type_index, std::string> names = {
      {std::type_index(typeid(crd::Workspace)), "v1alpha1.Workspace"},
      {std::type_index(typeid(crd::OmbrixRoles)), "v1alpha1.OmbrixRoles"},
      {std::type_index(typeid(crd::MembersRoles)), "v1alpha1.MembersRoles"},
      {std::type_index(typeid(crd::GProductResourcePermissions)), "v1alpha1.GProductResourcePermissions"},
  };
  std::vector<std::string> synced, not_synced;
  // Gives one entry per informer type with whether its cache has synced. A type that is not in
  // names is reported by its raw type name, and sorting keeps the texts the same from run to run.
  for (const auto& [type, ok] : informer_factory_.WaitForCacheSync(stop_.get_token())) {
    auto it = names.find(type);
    (ok ? synced : not_synced).push_back(it != names.end() ? it->second : type.name());
  }
  std::sort(synced.begin(), synced.end());
  std::sort(not_synced.begin(), not_synced.end());
  if (!not_synced.empty()) {
    return absl::InternalError(std::to_string(not_synced.size()) + " informers not started yet: " + Join(not_synced));
  }
  LOG(INFO) << "informer caches is workspaceSynced: " << Join(synced);
  // The first rebuilds may have run before the informers listed anything:
  // build every snapshot once more from the synced caches before serving.
  while (ran_signal.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (stop_.stop_requested()) return absl::InternalError("stopped before the caches were built");
  }
  // A stop during this rebuild ends Start with an error, and serving_ stays false.
  if (!workspace_->RebuildAllAndWait(stop_.get_token())) {
    return absl::InternalError("stopped before the caches were built");
  }
  LOG(INFO) << "sdk has been started!";
  // This must come last: from here on StartedCheck lets questions through without the lock, so
  // whatever they read has to be complete.
  serving_.store(true, std::memory_order_release);
  return absl::OkStatus();
}

absl::Status Client::Stop() {
  // The stop is requested before the lock is taken. Start may be holding the lock while it waits
  // for the caches, and it is this request that makes it give up; in the other order Stop would
  // wait for a Start that nobody had told to end.
  stop_.request_stop();
  std::unique_lock lock(start_lock_);
  // Both flags are cleared, since StartedCheck turns to started_ once serving_ is false. The
  // engine thread is not joined here but in the destructor.
  serving_.store(false, std::memory_order_release);
  started_ = false;
  return absl::OkStatus();
}

// Settles who is calling. A caller already attached to the context is returned as it stands and
// the metadata is not looked at. Otherwise the token is verified and then read, and an error from
// either step is returned unchanged.
absl::StatusOr<Caller> Client::CurrentCaller(const Context& ctx) const {
  if (ctx.caller) return *ctx.caller;
  std::vector<std::string> authorization;
  const std::vector<std::string>* values = nullptr;
  // Two cases are kept apart for ExtractInfoFromCtx: with no metadata at all values stays null and
  // gives MetadataNotExits, while metadata without an authorization entry gives an empty list and
  // ErrorTokenNotFound.
  if (!ctx.metadata.empty()) {
    for (auto v : ctx.Values(utils::kAuthorization)) authorization.emplace_back(v);
    values = &authorization;
  }
  // The identity is read only from a token whose signature and times check out.
  if (values && !values->empty()) {
    // The first value is the one verified because it is also the one ExtractInfoFromCtx reads; the
    // two must stay in step, or an unverified token could name the caller. With no verifier
    // configured, a token is refused rather than believed.
    absl::Status verified = options_.verifier ? options_.verifier->Verify(values->front())
                                              : absl::UnauthenticatedError("invalid token: no verification keys configured");
    if (!verified.ok()) return verified;
  }
  auto read = utils::ExtractInfoFromCtx(values);
  if (!read.error.ok()) return read.error;
  // Absent groups become an empty list, so the group loops further down simply do nothing.
  return Caller{std::move(read.info.id), std::move(read.info.username), read.info.groups.value_or(std::vector<std::string>{})};
}

// Does the work of CurrentCaller without copying a caller that the context already holds. In that
// case the result merely points at it, so the context must outlive the names; otherwise the names
// own what was read from the token.
absl::StatusOr<Client::CallerNames> Client::NameCaller(const Context& ctx) const {
  if (ctx.caller) return CallerNames{.door = ctx.caller.get()};
  auto caller = CurrentCaller(ctx);
  if (!caller.ok()) return caller.status();
  return CallerNames{.read = std::move(*caller)};
}

// Collects the records for the user and then for each group in one Found. A record reached both
// ways may occur twice, so the results go through DistinctWorkspaces or ShapeResources, which drop
// repeats. The first failing lookup ends the search, and no partial result is returned.
absl::StatusOr<Found> Client::FindFor(const CallerNames& caller, ResourceQueryParams query) const {
  Found found;
  query.member_name = caller.username();
  query.member_type = MemberTypeUser;
  if (absl::Status st = workspace_->Find(query, found); !st.ok()) return st;
  for (const auto& g : caller.groups()) {
    query.member_name = g;
    query.member_type = MemberTypeGroup;
    if (absl::Status st = workspace_->Find(query, found); !st.ok()) return st;
  }
  return found;
}

// Asks the same lookups as FindFor but stops at the first record, since one grant is enough. If
// the user has none and the second of three groups has one, the third is not asked. An error is
// returned as such and is not turned into false.
absl::StatusOr<bool> Client::VerifyPermissionFor(const CallerNames& caller, ResourceQueryParams query) const {
  Found found;
  query.member_name = caller.username();
  query.member_type = MemberTypeUser;
  if (absl::Status st = workspace_->Find(query, found); !st.ok()) return st;
  if (!found.records.empty()) return true;
  for (const auto& g : caller.groups()) {
    query.member_name = g;
    query.member_type = MemberTypeGroup;
    if (absl::Status st = workspace_->Find(query, found); !st.ok()) return st;
    if (!found.records.empty()) return true;
  }
  return false;
}

absl::StatusOr<bool> Client::VerifyWorkspacePermission(const Context& ctx, int64_t workspace_id,
                                                       const std::string& permission) {
  if (auto s = StartedCheck(); !s.ok()) return s;
  auto caller = NameCaller(ctx);
  if (!caller.ok()) return caller.status();
  // The generations are taken before the engine is queried. If a snapshot is published in between,
  // the answer is filed under the older generations and the next call, seeing newer ones, asks
  // afresh; taken afterwards, an old answer could be filed as current.
  const Workspaces::Generations generations = workspace_->SnapshotGenerations();
  const auto kept = CallerAnswers::Of(generations, caller->username(), caller->groups())
                        .WorkspacePermission(workspace_id, permission);
  // This tests whether a verdict is kept, not what it says, so a kept false is returned as well.
  if (kept) return *kept;
  ResourceQueryParams q;
  q.workspace_id = workspace_id;
  q.permission = permission;
  auto granted = VerifyPermissionFor(*caller, std::move(q));
  // Refusals are kept as well as grants, but errors are not, so the next call tries again.
  if (granted.ok()) {
    CallerAnswers::Of(generations, caller->username(), caller->groups())
        .KeepWorkspacePermission(workspace_id, permission, *granted);
  }
  return granted;
}

// This verdict is worked out on each call: the kept verdicts are keyed by workspace and permission
// alone and have no room for a resource.
absl::StatusOr<bool> Client::VerifyResourcePermission(const Context& ctx, const std::string& resource_name,
                                                      const ResourceType& resource_type,
                                                      const std::string& resource_scope,
                                                      const std::string& permission) {
  if (auto s = StartedCheck(); !s.ok()) return s;
  ResourceQueryParams q;
  q.resource_type = resource_type;
  q.resource_scope = resource_scope;
  q.resource_name = resource_name;
  q.permission = permission;
  auto caller = NameCaller(ctx);
  if (!caller.ok()) return caller.status();
  return VerifyPermissionFor(*caller, std::move(q));
}

// Asks about the member named in the arguments, not about the caller, so no token is read. It is
// one lookup for that name and type; the groups a user belongs to are not followed.
absl::StatusOr<bool> Client::VerifyPermission(const Context& ctx, const std::string& member_name,
                                              const MemberType& member_type, int64_t workspace_id,
                                              const ResourceType& resource_type, const std::string& resource_scope,
                                              const std::string& resource_name, const std::string& permission) {
  if (auto s = StartedCheck(); !s.ok()) return s;
  ResourceQueryParams q;
  q.workspace_id = workspace_id;
  q.member_name = member_name;
  q.member_type = member_type;
  q.resource_type = resource_type;
  q.resource_scope = resource_scope;
  q.resource_name = resource_name;
  q.permission = permission;
  Found found;
  if (absl::Status st = workspace_->Find(q, found); !st.ok()) return st;
  return !found.records.empty();
}

namespace {
// Reduces records to one workspace per id, in ascending order of id because the map is sorted.
// Records with ids 7, 3, 7 give workspaces 3 and 7, and the alias of 7 is taken from its first
// record.
std::vector<Workspace> DistinctWorkspaces(const std::vector<const WorkspaceResource*>& records) {
  std::map<int64_t, Workspace> by_id;
  for (const WorkspaceResource* r : records) {
    if (!by_id.count(r->workspace_id)) by_id.emplace(r->workspace_id, Workspace{r->workspace_id, r->workspace_alias});
  }
  std::vector<Workspace> out;
  out.reserve(by_id.size());
  for (auto& [id, ws] : by_id) out.push_back(std::move(ws));
  return out;
}
}  // namespace

absl::StatusOr<std::vector<Workspace>> Client::ListVisibleWorkspaces(const Context& ctx) {
  if (auto s = StartedCheck(); !s.ok()) return s;
  auto caller = NameCaller(ctx);
  if (!caller.ok()) return caller.status();
  const Workspaces::Generations generations = workspace_->SnapshotGenerations();
  // A kept empty list also comes back as a pointer, so a caller who sees no workspace is answered
  // from here too.
  if (const auto* kept = CallerAnswers::Of(generations, caller->username(), caller->groups()).VisibleWorkspaces()) {
    return *kept;
  }
  ResourceQueryParams q;
  q.any_workspace_permission = true;
  auto found = FindFor(*caller, std::move(q));
  if (!found.ok()) return found.status();
  std::vector<Workspace> out = DistinctWorkspaces(found->records);
  // Of is called again with the generations read at the start, so the answer lands in a slot that
  // matches them even if the slot was refilled meanwhile. A list of more than 256 workspaces is
  // returned but not kept.
  CallerAnswers::Of(generations, caller->username(), caller->groups()).KeepVisibleWorkspaces(out);
  return out;
}

absl::StatusOr<std::vector<Workspace>> Client::ListWorkspacesByPermission(const Context& ctx,
                                                                          const std::string& permission) {
  if (auto s = StartedCheck(); !s.ok()) return s;
  ResourceQueryParams q;
  q.permission = permission;
  auto caller = NameCaller(ctx);
  if (!caller.ok()) return caller.status();
  auto found = FindFor(*caller, std::move(q));
  if (!found.ok()) return found.status();
  return DistinctWorkspaces(found->records);
}

// Turns raw records into the reply: records without a resource name are dropped, other types are
// filtered out unless any_type is set, and repeats are removed. The first record of a resource
// wins, so its workspace fields are the ones returned, and the order of the records is kept.
std::vector<WorkspaceResource> Client::ShapeResources(const std::vector<const WorkspaceResource*>& records,
                                                      const std::vector<ResourceType>& types, bool any_type) {
  std::unordered_set<std::string> seen;
  std::vector<WorkspaceResource> out;
  std::string key;
  for (const WorkspaceResource* r : records) {
    if (r->resource_name.empty()) continue;
    key.clear();
    // Name "c1", type "cluster" and an empty scope give the key "c1-cluster-"; a second record
    // with these three values is skipped, whichever workspace it names.
    key.append(r->resource_name).append("-").append(r->resource_type.String()).append("-").append(r->resource_scope);
    if (seen.count(key)) continue;
    if (!any_type && std::find(types.begin(), types.end(), r->resource_type) == types.end()) continue;
    seen.insert(key);
    // Just these six fields are copied. Whatever else a record holds, such as through whom it was
    // granted, stays at its default in the reply.
    WorkspaceResource& shaped = out.emplace_back();
    shaped.resource_type = r->resource_type;
    shaped.resource_scope = r->resource_scope;
    shaped.resource_name = r->resource_name;
    shaped.workspace_id = r->workspace_id;
    shaped.workspace_name = r->workspace_name;
    shaped.workspace_alias = r->workspace_alias;
  }
  return out;
}

absl::StatusOr<std::vector<WorkspaceResource>> Client::ListVisibleWorkspaceResources(
    const Context& ctx, int64_t workspace_id, const std::vector<ResourceType>& resource_types) {
  if (auto s = StartedCheck(); !s.ok()) return s;
  // No types asked for means an empty answer here, given before the caller is read, so a bad token
  // goes unreported. ListWorkspaceResources takes the same empty list to mean no filter.
  if (resource_types.empty()) return std::vector<WorkspaceResource>{};
  auto caller = NameCaller(ctx);
  if (!caller.ok()) return caller.status();
  const Workspaces::Generations generations = workspace_->SnapshotGenerations();
  if (const auto* kept = CallerAnswers::Of(generations, caller->username(), caller->groups())
                             .VisibleResources(workspace_id, resource_types)) {
    return *kept;
  }
  ResourceQueryParams q;
  q.workspace_id = workspace_id;
  q.any_workspace_permission = true;
  // The query carries no type: the records of the workspace are fetched first and ShapeResources
  // does the filtering.
  auto found = FindFor(*caller, std::move(q));
  if (!found.ok()) return found.status();
  std::vector<WorkspaceResource> out = ShapeResources(found->records, resource_types, false);
  CallerAnswers::Of(generations, caller->username(), caller->groups())
      .KeepVisibleResources(workspace_id, resource_types, out);
  return out;
}

// Lists the resources whoever asks: no member is set in the query and no identity is read from the
// context.
absl::StatusOr<std::vector<WorkspaceResource>> Client::ListWorkspaceResources(
    const Context& ctx, int64_t workspace_id, const std::vector<ResourceType>& resource_types) {
  if (auto s = StartedCheck(); !s.ok()) return s;
  ResourceQueryParams q;
  q.workspace_id = workspace_id;
  Found found;
  if (absl::Status st = workspace_->Find(q, found); !st.ok()) return st;
  return ShapeResources(found.records, resource_types, resource_types.empty());
}

absl::StatusOr<std::vector<Cluster>> Client::ListVisibleClustersByWorkspace(const Context& ctx,
                                                                            int64_t workspace_id) {
  // The start check and the identity come from the method called here. The answer is kept under
  // these two types in this order, so repeated calls find it again.
  auto resources = ListVisibleWorkspaceResources(ctx, workspace_id, {"cluster", "shared-cluster"});
  if (!resources.ok()) return resources.status();
  std::vector<Cluster> out;
  out.reserve(resources->size());
  for (const auto& r : *resources) out.push_back(Cluster{r.resource_name});
  return out;
}

absl::StatusOr<std::vector<std::string>> Client::ListGlobalRolesForCurrentUser(const Context& ctx) {
  if (auto s = StartedCheck(); !s.ok()) return s;
  auto caller = NameCaller(ctx);
  if (!caller.ok()) return caller.status();
  // The groups go along with the user name in a single call, unlike in FindFor, which asks for
  // each name in turn.
  auto roles = workspace_->GetGlobalRoles(caller->username(), caller->groups(), MemberTypeUser);
  if (!roles.ok()) return roles.status();
  return std::move(roles->roles);
}

absl::StatusOr<bool> Client::VerifyGlobalRolePermission(const Context& ctx, const std::string& permission) {
  auto roles = ListGlobalRolesForCurrentUser(ctx);
  if (!roles.ok()) return roles.status();
  // The roles are copied out first, so a change published in between shows in the permission check
  // but not in the list of roles.
  return workspace_->VerifyGlobalPermission(*roles, permission);
}

// Merges the permissions of the caller's global roles into one entry per resource type, sorted by
// type and action. If one role grants "get" on "cluster" and another "list" on "*", the result is
// "*" with "list" and "cluster" with "get" and "list".
absl::StatusOr<std::vector<Perms>> Client::ListPlatformRolePermissionsForCurrentUser(const Context& ctx,
                                                                                     const std::string&) {
  auto roles = ListGlobalRolesForCurrentUser(ctx);
  if (!roles.ok()) return roles.status();
  std::map<std::string, std::set<std::string>> actions;
  for (const auto& role : *roles) {
    auto rp = workspace_->GetRolePermissionsByRole(role);
    if (!rp.ok()) return rp.status();
    for (const auto& p : rp->perms) actions[p.resource_type].insert(p.actions.begin(), p.actions.end());
  }
  auto star = actions.find("*");
  // "*" on "*" covers everything, so the single entry replaces the whole list.
  if (star != actions.end() && star->second.count("*")) return std::vector<Perms>{Perms{"*", {"*"}}};
  if (star != actions.end()) {
    // The copy is needed because the loop below also visits the "*" entry, and a set must not be
    // given a range of its own elements to insert.
    const std::set<std::string> star_actions = star->second;
    for (auto& [type, set] : actions) set.insert(star_actions.begin(), star_actions.end());
  }
  std::vector<Perms> out;
  for (const auto& [type, set] : actions) out.push_back(Perms{type, std::vector<std::string>(set.begin(), set.end())});
  return out;
}

absl::StatusOr<std::vector<Perms>> Client::ListRolePermissionsByWorkspaceForCurrentUser(const Context& ctx,
                                                                                        int64_t workspace_id) {
  if (auto s = StartedCheck(); !s.ok()) return s;
  // The engine takes a whole Caller here, id included, so this uses CurrentCaller and not
  // NameCaller.
  auto caller = CurrentCaller(ctx);
  if (!caller.ok()) return caller.status();
  return workspace_->ListRolePermissionsByWorkspaceForCurrentUser(*caller, workspace_id);
}

absl::StatusOr<RolePerms> Client::GetRolePermissionsByRole(const Context&, const std::string& role) {
  if (auto s = StartedCheck(); !s.ok()) return s;
  return workspace_->GetRolePermissionsByRole(role);
}

absl::StatusOr<std::vector<RolePerms>> Client::ListRoles(const Context&, const std::string& auth_scope,
                                                         const std::string& role_type) {
  if (auto s = StartedCheck(); !s.ok()) return s;
  return workspace_->ListRoles(auth_scope, role_type);
}

absl::StatusOr<std::optional<Workspace>> Client::GetWorkspaceById(const Context&, int64_t workspace_id) {
  if (auto s = StartedCheck(); !s.ok()) return s;
  return workspace_->GetWorkspace(workspace_id);
}

// This looks from the workspace's side: it asks which users hold the permission, and the context
// plays no part.
absl::StatusOr<std::vector<Member>> Client::ListWorkspaceUsersByPermission(const Context&, int64_t workspace_id,
                                                                           const std::string& permission) {
  if (auto s = StartedCheck(); !s.ok()) return s;
  return workspace_->ListWorkspaceUsersByPermission(workspace_id, permission);
}

absl::StatusOr<std::vector<MemberRoles>> Client::ListAllMembersRoles(const Context&) {
  if (auto s = StartedCheck(); !s.ok()) return s;
  auto all = workspace_->GetAllGlobalRoles();
  if (!all.ok()) return all.status();
  // The engine hands out a pointer to its own data, so the list is copied into the reply and the
  // caller may change it freely.
  return (*all)->roles;
}

absl::StatusOr<std::vector<WorkspaceResource>> Client::ListAllResources(const Context&) {
  if (auto s = StartedCheck(); !s.ok()) return s;
  auto all = workspace_->GetAllResource();
  if (!all.ok()) return all.status();
  return (*all)->resources;
}

// Returns a client that has not been started: until Start is called, its questions answer
// ClientNotStartedErr. A configuration from which no clientset can be made is reported here,
// before a client exists.
absl::StatusOr<std::shared_ptr<Interface>> NewWSSDKClient(const kube::Config& config, GProduct gproduct,
                                                          std::chrono::nanoseconds resync,
                                                          const std::vector<ResourceType>& resource_types,
                                                          ClientOptions options) {
  auto clientset = ombrix::api::crd::clientset::Clientset::NewForConfig(config);
  if (!clientset.ok()) return clientset.status();
  return std::shared_ptr<Interface>(
      std::make_shared<Client>(std::move(*clientset), std::move(gproduct), resync, resource_types, std::move(options)));
}

}  // namespace ombrix::api::wssdk::v1alpha1
