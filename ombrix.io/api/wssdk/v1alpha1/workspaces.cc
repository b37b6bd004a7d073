/*
 * Turns the listed objects into the snapshots that queries read, and keeps them current. Each
 * Update method lists one kind, sorts it, fills a new snapshot and stores it as its last step, so
 * readers see either the old state or the new one. Run gives each kind its own loop, which
 * rebuilds once and then sleeps on that kind's wake queue. The started and done counters of each
 * kind let RebuildAllAndWait tell a rebuild that began after its call from one already under way.
 */
#include "ombrix.io/api/wssdk/v1alpha1/workspaces.h"

#include <algorithm>
#include <charconv>
#include <exception>

#include "glog/logging.h"
#include "ombrix.io/api/utils/sdk_error.h"
#include "pkg/kubeclient/machinery/labels.h"

namespace ombrix::api::wssdk::v1alpha1 {
namespace {

namespace kube = vorn::kubeclient;
using utils::InvalidWorkspaceResourceErr;
using utils::LoadPermissionError;

// Lister order is arbitrary; a fixed order (namespace, then name) keeps "a
// later entry replaces an earlier one" the same from rebuild to rebuild.
template <class T>
void SortByNamespaceAndName(std::vector<std::shared_ptr<const T>>& objs) {
  std::sort(objs.begin(), objs.end(), [](const auto& a, const auto& b) {
    if (a->metadata.namespace_ != b->metadata.namespace_) return a->metadata.namespace_ < b->metadata.namespace_;
    return a->metadata.name < b->metadata.name;
  });
}

void AddPosition(std::unordered_map<std::string, Positions>& index, const std::string& key, size_t pos) {
  index[key].push_back(pos);
}

}  // namespace

// MemberKey("ann", "user") gives "ann-user". Snapshots are filled and searched with this same
// function, so a change to the format stays consistent.
std::string MemberKey(std::string_view name, std::string_view type) {
  std::string key;
  key.reserve(name.size() + type.size() + 1);
  key.append(name).append("-").append(type);
  return key;
}

absl::StatusOr<int64_t> ParseWorkspaceId(const std::string& name) {
  const char* begin = name.data();
  const char* end = name.data() + name.size();
  const char* digits = begin;
  if (digits != end && (*digits == '+' || *digits == '-')) ++digits;
  // Rejects "", "-" and "abc" before any conversion. Without it "+-5" would pass as -5, because
  // the plus is skipped below and from_chars accepts the minus. An empty name also ends here,
  // before its first character is read.
  bool only_digits = digits != end && std::all_of(digits, end, [](char c) { return c >= '0' && c <= '9'; });
  if (!only_digits) return absl::InvalidArgumentError("strconv.ParseInt: parsing \"" + name + "\": invalid syntax");
  int64_t value = 0;
  // from_chars takes a minus sign but no plus sign.
  const char* from = *begin == '+' ? begin + 1 : begin;
  auto [ptr, ec] = std::from_chars(from, end, value);
  // With the syntax already checked, what is left to fail is the range: 9223372036854775808 is one
  // too large.
  if (ec != std::errc() || ptr != end) {
    return absl::InvalidArgumentError("strconv.ParseInt: parsing \"" + name + "\": value out of range");
  }
  return value;
}

MemberRoles PlatformMemberRoles::Get(const std::string& name, const MemberType& type) const {
  auto it = index.find(MemberKey(name, type.String()));
  // Positions are 1-based, so position 1 is roles[0], and 0 must be refused before the
  // subtraction. A member without an entry gets its own name and type back with empty roles.
  if (it == index.end() || it->second == 0 || it->second > roles.size()) return MemberRoles{name, type, {}};
  return roles[it->second - 1];
}

void WakeQueue::Notify() {
  {
    std::lock_guard lock(mu_);
    // A pending token already promises a rebuild that has yet to read the listers, so a hundred
    // wakes during one rebuild lead to one more, not a hundred.
    if (closed_ || token_) return;
    token_ = true;
  }
  cv_.notify_one();
}

bool WakeQueue::Take() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return token_ || closed_; });
  // The token is checked before the closed flag, so a wake accepted before Close is still served.
  // It is cleared before the caller rebuilds, so a wake that arrives during the rebuild leaves a
  // new token.
  if (token_) {
    token_ = false;
    return true;
  }
  return false;
}

void WakeQueue::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

// A null clock selects the real one. No lister is read here: until an Update method runs, the Load
// methods hand out empty snapshots.
Workspaces::Workspaces(GProduct gproduct, std::set<ResourceType> resource_types, Listers listers,
                       std::shared_ptr<kube::Clock> clock)
    : gproduct_(std::move(gproduct)),
      resource_types_(std::move(resource_types)),
      listers_(std::move(listers)),
      clock_(clock ? std::move(clock) : kube::RealClock()) {
  // Readers never find a holder empty.
  resources_.Store(std::make_shared<const WorkspaceResources>());
  permissions_.Store(std::make_shared<const RolePermissions>());
  resource_permissions_.Store(std::make_shared<const ResourcePermissions>());
  member_roles_.Store(std::make_shared<const PlatformMemberRoles>());
}

// The returned pointer keeps its snapshot alive after a rebuild publishes the next one, so a
// caller should load once and work on that copy throughout.
absl::StatusOr<std::shared_ptr<const WorkspaceResources>> Workspaces::LoadResources() const {
  auto s = resources_.Load();
  if (!s) return InvalidWorkspaceResourceErr.ToStatus();
  return s;
}
absl::StatusOr<std::shared_ptr<const RolePermissions>> Workspaces::LoadPermissions() const {
  auto s = permissions_.Load();
  if (!s) return LoadPermissionError.ToStatus();
  return s;
}
absl::StatusOr<std::shared_ptr<const ResourcePermissions>> Workspaces::LoadResourcePermissions() const {
  auto s = resource_permissions_.Load();
  if (!s) return LoadPermissionError.ToStatus();
  return s;
}
absl::StatusOr<std::shared_ptr<const PlatformMemberRoles>> Workspaces::LoadMembersRoles() const {
  auto s = member_roles_.Load();
  if (!s) return LoadPermissionError.ToStatus();
  return s;
}

void Workspaces::UpdateResources() {
  auto listed = listers_.workspaces.List(kube::Selector());
  if (!listed.ok()) {
    LOG(ERROR) << "lister " << gproduct_.String() << " workspace resources error: " << listed.status().message();
    // Returning before the store keeps the previous snapshot in place. The next attempt comes with
    // the next wake.
    return;
  }
  auto objs = std::move(*listed);
  SortByNamespaceAndName(objs);
  auto snap = std::make_shared<WorkspaceResources>();
  for (const auto& ws : objs) {
    // The object's name is the workspace id. A name that does not parse drops the whole object,
    // its members and resources included.
    auto id = ParseWorkspaceId(ws->metadata.name);
    if (!id.ok()) {
      LOG(ERROR) << "format workspace id err: " << id.status().message();
      continue;
    }
    for (const auto& entry : ws->status.authz) {
      snap->members[MemberKey(entry.member_name, entry.member_type)][*id] =
          MemberRoles{entry.member_name, MemberType(entry.member_type), entry.roles};
    }
    snap->ws_ids[*id] = Workspace{*id, ws->spec.alias};
    // The workspace's own record leaves type, scope and name empty, which tells it apart from a
    // bound resource and lets a workspace without resources still be found.
    WorkspaceResource own;
    own.workspace_id = *id;
    own.workspace_alias = ws->spec.alias;
    snap->resources.push_back(std::move(own));
    for (const auto& r : ws->status.resources) {
      // Untracked types are dropped before indexing, so no query can find them.
      if (!resource_types_.count(ResourceType(r.resource_type))) continue;
      WorkspaceResource rec;
      rec.resource_type = r.resource_type;
      rec.resource_scope = r.resource_scope;
      rec.resource_name = r.resource_name;
      rec.workspace_id = *id;
      rec.workspace_alias = ws->spec.alias;
      snap->resources.push_back(std::move(rec));
    }
  }
  // Positions count from 1 and grow with k, which keeps each index list ascending. If workspace 12
  // is first and has one cluster, its own record is 1 and the cluster 2: the id index holds {1, 2}
  // and the type index for "cluster" holds {2}.
  for (size_t k = 1; k <= snap->resources.size(); ++k) {
    const WorkspaceResource& r = snap->resources[k - 1];
    snap->index_workspace_id[r.workspace_id].push_back(k);
    if (!r.resource_type.empty()) AddPosition(snap->index_resource_type, r.resource_type.String(), k);
    // Unlike type and name, an empty scope is indexed too, so a search for scope "" finds the
    // unscoped records.
    AddPosition(snap->index_resource_scope, r.resource_scope, k);
    if (!r.resource_name.empty()) AddPosition(snap->index_resource_name, r.resource_name, k);
  }
  snap->indexed = true;
  resources_.Store(std::move(snap));
}

void Workspaces::UpdatePermissions() {
  auto listed = listers_.roles.List(kube::Selector());
  if (!listed.ok()) {
    LOG(ERROR) << "lister " << gproduct_.String() << " roles error: " << listed.status().message();
    return;
  }
  auto objs = std::move(*listed);
  SortByNamespaceAndName(objs);
  auto snap = std::make_shared<RolePermissions>();
  // A role name found in several objects takes its whole detail from the last one in sorted order.
  // Permissions are replaced, not merged.
  for (const auto& obj : objs) {
    for (const auto& role : obj->status.roles) {
      RoleDetail detail;
      detail.auth_scope = role.auth_scope;
      detail.role_type = TransformRoleType(role.type);
      detail.permissions.reserve(role.permissions.size());
      for (const auto& p : role.permissions) detail.permissions.emplace_back(p);
      (*snap)[role.name] = std::move(detail);
    }
  }
  permissions_.Store(std::move(snap));
}

void Workspaces::UpdateResourcePermissions() {
  auto listed = listers_.resource_permissions.List(kube::Selector());
  if (!listed.ok()) {
    LOG(ERROR) << "lister " << gproduct_.String() << " GProductResourcePermissions error: "
               << listed.status().message();
    return;
  }
  auto objs = std::move(*listed);
  SortByNamespaceAndName(objs);
  auto snap = std::make_shared<ResourcePermissions>();
  // The map shares the lister's object instead of copying it, so it must be treated as read-only.
  for (const auto& obj : objs) (*snap)[obj->spec.gproduct] = obj;
  resource_permissions_.Store(std::move(snap));
}

void Workspaces::UpdateMembersRoles() {
  auto listed = listers_.members_roles.List(kube::Selector());
  if (!listed.ok()) {
    LOG(ERROR) << "lister " << gproduct_.String() << " members roles error: " << listed.status().message();
    return;
  }
  auto objs = std::move(*listed);
  SortByNamespaceAndName(objs);
  auto snap = std::make_shared<PlatformMemberRoles>();
  for (const auto& obj : objs) {
    for (const auto& m : obj->status.members) {
      snap->roles.push_back(MemberRoles{m.member_name, MemberType(m.member_type), m.roles});
    }
  }
  // Repeated members all stay in the list, but the index keeps the last. With the same member at
  // positions 4 and 5, the key maps to 5 and Get returns roles[4].
  for (size_t k = 1; k <= snap->roles.size(); ++k) {
    const auto& m = snap->roles[k - 1];
    snap->index[MemberKey(m.member_name, m.member_type.String())] = k;
  }
  member_roles_.Store(std::move(snap));
}

void Workspaces::RebuildOnce(Kind kind) {
  Rebuild& r = rebuilds_[kind];
  {
    std::lock_guard lock(r.mu);
    // Counted before the listers are read, so a waiter can tell whether this rebuild may have
    // missed its change.
    ++r.started;
  }
  try {
    switch (kind) {
      case kResources: UpdateResources(); break;
      case kPermissions: UpdatePermissions(); break;
      case kResourcePermissions: UpdateResourcePermissions(); break;
      case kMembersRoles: UpdateMembersRoles(); break;
      case kKinds: break;
    }
  } catch (const std::exception& e) {
    // The snapshot of that kind stays as it was.
    LOG(ERROR) << "error syncing " << e.what();
  }
  {
    std::lock_guard lock(r.mu);
    // Counted even when the rebuild failed or threw. Otherwise done would stay behind started and
    // RebuildAllAndWait could wait until stop.
    ++r.done;
  }
  r.cv.notify_all();
}

void Workspaces::RunLoop(Kind kind, std::stop_token stop, std::atomic<int>& countdown,
                         const std::function<void()>& ran) {
  bool counted = false;
  // The supervisor runs the loop again one second after it returned, until stop.
  while (!stop.stop_requested()) {
    try {
      RebuildOnce(kind);
      if (!counted) {
        counted = true;
        // fetch_sub returns the value before the subtraction, so of 4, 3, 2, 1 the loop that sees
        // 1 calls ran. The counted flag is set first, so a loop restarted after an exception does
        // not count twice.
        if (countdown.fetch_sub(1) == 1 && ran) ran();
      }
      while (rebuilds_[kind].queue.Take()) RebuildOnce(kind);
      return;  // the queue was closed
    } catch (const std::exception& e) {
      LOG(ERROR) << "error syncing " << e.what();
    }
    clock_->SleepFor(std::chrono::seconds(1), stop);
  }
}

void Workspaces::Run(std::stop_token stop, std::function<void()> ran) {
  std::atomic<int> countdown{kKinds};
  {
    // The threads refer to countdown and ran, so this block must end, joining them, before those
    // go away.
    std::vector<std::jthread> loops;
    for (int k = 0; k < kKinds; ++k) {
      loops.emplace_back([this, k, stop, &countdown, &ran] { RunLoop(static_cast<Kind>(k), stop, countdown, ran); });
    }
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // The predicate is never true, so stop alone ends the wait. Closing the queues afterwards is
    // what frees loops blocked in Take, which does not watch the stop token; without it the join
    // would hang.
    cv.wait(lock, stop, [] { return false; });
    // A wake after this point is dropped.
    for (auto& r : rebuilds_) r.queue.Close();
  }
}

// Needs Run to be active, since the loops do the work. Suppose rebuild 3 is under way: started is
// 3, and its end brings done to 3, which is not enough. The wake leads to rebuild 4, and done > 3
// then ends the wait. True means that each rebuild ran, not that its listing succeeded.
bool Workspaces::RebuildAllAndWait(std::stop_token stop) {
  uint64_t after[kKinds];
  for (int k = 0; k < kKinds; ++k) {
    std::lock_guard lock(rebuilds_[k].mu);
    after[k] = rebuilds_[k].started;
  }
  // Started must be read before this wake. Otherwise the woken rebuild could already be counted,
  // and the wait would ask for one more that nobody requested.
  for (auto& r : rebuilds_) r.queue.Notify();
  for (int k = 0; k < kKinds; ++k) {
    Rebuild& r = rebuilds_[k];
    std::unique_lock lock(r.mu);
    if (!r.cv.wait(lock, stop, [&] { return r.done > after[k]; })) return false;
  }
  return true;
}

}  // namespace ombrix::api::wssdk::v1alpha1
