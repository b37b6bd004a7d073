// The workspace SDK's cache engine: four immutable snapshots built from the
// global-management resources, each rebuilt whole by a task of its own when
// its kind changes and published with one atomic swap; the queries read them
// without locks.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "ombrix.io/api/crd/informers/factory.h"
#include "ombrix.io/api/utils/token.h"
#include "ombrix.io/api/wssdk/v1alpha1/permission.h"
#include "ombrix.io/api/wssdk/v1alpha1/types/types.h"
#include "pkg/kubeclient/client/clock.h"
#include "pkg/utils/snapshot/published.h"

namespace ombrix::api::wssdk::v1alpha1 {

namespace crd = ombrix::api::crd::v1alpha1;
namespace informers = ombrix::api::crd::informers;
using namespace types;  // NOLINT: the SDK's own records

// "<name>-<type>": the key of a member wherever the SDK looks members up.
std::string MemberKey(std::string_view name, std::string_view type);

// Ascending 1-based positions in the snapshot's resource list.
using Positions = std::vector<size_t>;

struct WorkspaceResources {
  // member key -> workspace id -> the member's roles there
  std::map<std::string, std::map<int64_t, MemberRoles>> members;
  std::map<int64_t, Workspace> ws_ids;
  // Each workspace's own record, then its bound resources.
  std::vector<WorkspaceResource> resources;
  // The four indexes; absent (finding nothing) until the first rebuild.
  bool indexed = false;
  std::map<int64_t, Positions> index_workspace_id;
  std::unordered_map<std::string, Positions> index_resource_type;
  std::unordered_map<std::string, Positions> index_resource_scope;
  std::unordered_map<std::string, Positions> index_resource_name;
};

struct RoleDetail {
  AuthScope auth_scope;
  RoleType role_type;
  std::vector<Permission> permissions;
};
using RolePermissions = std::map<std::string, RoleDetail>;

// Product word -> that product's object.
using ResourcePermissions = std::map<std::string, std::shared_ptr<const crd::GProductResourcePermissions>>;

struct PlatformMemberRoles {
  std::vector<MemberRoles> roles;
  std::unordered_map<std::string, size_t> index;  // member key -> 1-based position
  // The entry of the member, or one with no roles.
  MemberRoles Get(const std::string& name, const MemberType& type) const;
};

// The caller as its bearer token names it.
using utils::Caller;

// A wake queue of capacity 1: bursts of wakes collapse into one pending token.
class WakeQueue {
 public:
  // Never waits; does nothing when a token is pending or the queue is closed.
  void Notify();
  // Takes the token; false once the queue is closed and empty.
  bool Take();
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool token_ = false;
  bool closed_ = false;
};

struct Listers {
  informers::WorkspaceLister workspaces;
  informers::OmbrixRolesLister roles;
  informers::MembersRolesLister members_roles;
  informers::GProductResourcePermissionsLister resource_permissions;
};

// What a search finds, as references into the resources snapshot it holds
// (so the records live as long as the answer, whatever a rebuild publishes).
struct Found {
  std::shared_ptr<const WorkspaceResources> snapshot;
  std::vector<const WorkspaceResource*> records;  // each search's in snapshot order
};

class Workspaces {
 public:
  Workspaces(GProduct gproduct, std::set<ResourceType> resource_types, Listers listers,
             std::shared_ptr<vorn::kubeclient::Clock> clock = nullptr);

  // Wakes: a pending rebuild already reads the whole current state.
  void ReindexNotify() { rebuilds_[kResources].queue.Notify(); }
  void UpdatePermissionsNotify() { rebuilds_[kPermissions].queue.Notify(); }
  void UpdateResourcePermissionsNotify() { rebuilds_[kResourcePermissions].queue.Notify(); }
  void UpdateMembersRolesNotify() { rebuilds_[kMembersRoles].queue.Notify(); }

  // Runs the four rebuild loops until stop; `ran` is called once every
  // snapshot has been rebuilt once.
  void Run(std::stop_token stop, std::function<void()> ran);
  // Wakes every rebuild and waits until each has run one rebuild that began
  // after this call (false when stop came first).
  bool RebuildAllAndWait(std::stop_token stop);

  // Snapshot readers.
  absl::StatusOr<std::shared_ptr<const WorkspaceResources>> LoadResources() const;
  absl::StatusOr<std::shared_ptr<const RolePermissions>> LoadPermissions() const;
  absl::StatusOr<std::shared_ptr<const ResourcePermissions>> LoadResourcePermissions() const;
  absl::StatusOr<std::shared_ptr<const PlatformMemberRoles>> LoadMembersRoles() const;

  // This engine, and how often each of its snapshots has been published.
  // Read before a query: while they stay the same, its answer does too.
  using Generations = types::AnswersVersion;
  Generations SnapshotGenerations() const {
    return {id_, resources_.Generation(), permissions_.Generation(), resource_permissions_.Generation(),
            member_roles_.Generation()};
  }

  // Rebuilds (each run only by its own loop, and by tests).
  void UpdateResources();
  void UpdatePermissions();
  void UpdateResourcePermissions();
  void UpdateMembersRoles();

  // Queries.
  absl::StatusOr<std::vector<WorkspaceResource>> Search(const std::optional<ResourceQueryParams>& query,
                                                        bool expand_members,
                                                        const RolesPermissions& roles_permissions) const;
  // The records Search finds without member expansion, appended to `found`
  // from its snapshot (the current one when it holds none yet).
  absl::Status Find(const std::optional<ResourceQueryParams>& query, Found& found) const;
  absl::StatusOr<std::optional<Workspace>> GetWorkspace(int64_t workspace_id) const;
  absl::StatusOr<MemberRoles> GetGlobalRoles(const std::string& member_name, const std::vector<std::string>& groups,
                                             const MemberType& member_type) const;
  absl::StatusOr<std::shared_ptr<const PlatformMemberRoles>> GetAllGlobalRoles() const;
  absl::StatusOr<bool> VerifyGlobalPermission(const std::vector<std::string>& roles, const std::string& permission) const;
  absl::StatusOr<RolePerms> GetRolePermissionsByRole(const std::string& role) const;
  RolePerms TransferRolePerms(const RoleDetail& role, const std::string& name) const;
  absl::StatusOr<std::vector<RolePerms>> ListRoles(const std::string& auth_scope, const std::string& role_type) const;
  absl::StatusOr<std::vector<std::string>> ListPlatformRoleForCurrentUser(const Caller& caller) const;
  absl::StatusOr<std::vector<std::string>> ListWorkspaceAndFolderRoleByWorkspaceForCurrentUser(
      const Caller& caller, int64_t workspace_id) const;
  absl::StatusOr<std::vector<Perms>> ListRolePermissionsByWorkspaceForCurrentUser(const Caller& caller,
                                                                                  int64_t workspace_id) const;
  absl::StatusOr<std::vector<Member>> ListWorkspaceUsersByPermission(int64_t workspace_id,
                                                                     const std::string& permission) const;
  absl::StatusOr<std::shared_ptr<const WorkspaceResources>> GetAllResource() const { return LoadResources(); }

  // Whether one of the role's patterns concerns the SDK's product (any scope).
  bool FollowRole(const std::string& role) const;
  // The same, for platform-scoped roles only.
  bool FollowPlatformRole(const std::string& role) const;

  const GProduct& gproduct() const { return gproduct_; }
  const std::set<ResourceType>& resource_types() const { return resource_types_; }
  const Listers& listers() const { return listers_; }

 private:
  enum Kind { kResources = 0, kPermissions, kResourcePermissions, kMembersRoles, kKinds };
  struct Rebuild {
    WakeQueue queue;
    std::mutex mu;
    std::condition_variable_any cv;
    uint64_t started = 0;
    uint64_t done = 0;
  };
  void RunLoop(Kind kind, std::stop_token stop, std::atomic<int>& countdown, const std::function<void()>& ran);
  void RebuildOnce(Kind kind);

  const GProduct gproduct_;
  const std::set<ResourceType> resource_types_;
  const Listers listers_;
  std::shared_ptr<vorn::kubeclient::Clock> clock_;

  const uint64_t id_ = vorn::utils::snapshot::NextHolderId();
  // Read on every call: through holders whose readers take no shared lock.
  vorn::utils::snapshot::Published<WorkspaceResources> resources_;
  vorn::utils::snapshot::Published<RolePermissions> permissions_;
  vorn::utils::snapshot::Published<ResourcePermissions> resource_permissions_;
  vorn::utils::snapshot::Published<PlatformMemberRoles> member_roles_;
  Rebuild rebuilds_[kKinds];
};

// The positions' records, in snapshot order.
std::vector<WorkspaceResource> Fetch(const std::vector<WorkspaceResource>& resources, const Positions& positions);

bool CheckPermission(const RolePermissions& roles_permissions, const std::vector<std::string>& roles,
                     std::string_view permission);
bool CheckWorkspaceAnyPermission(const RolePermissions& roles_permissions, const std::vector<std::string>& roles);
bool CheckPermissionAndAnyPermission(const RolePermissions& roles_permissions, const std::vector<std::string>& roles,
                                     const std::optional<std::string>& permission, bool any_workspace);

// The workspace id of an object name: an optional sign and decimal digits
// within 64 bits.
absl::StatusOr<int64_t> ParseWorkspaceId(const std::string& name);

}  // namespace ombrix::api::wssdk::v1alpha1
