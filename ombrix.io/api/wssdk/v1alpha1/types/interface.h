// The workspace SDK's interface: cached answers on who may see and do what,
// a few operations forwarded to the global-management API service, and
// change notifications. Every operation that reads the cache or calls the
// service answers "sdk has not been started" before Start and after Stop.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "ombrix.io/api/wssdk/v1alpha1/types/types.h"

namespace ombrix::api::wssdk::v1alpha1::types {

// In Client both maps are copied from the service's reply. Quantities stay text, so a caller has
// to parse them before comparing.
struct QuotaAllocatable {
  std::map<std::string, std::string> allocatable;
  std::map<std::string, std::string> setting;
};

// Starts as not passed, so a default-built value never reads as approval.
struct QuotaCheck {
  bool passed = false;
  std::string reason;
};

// Contract between users of the SDK and its implementations. The operations are pure virtual
// except CurrentAnswersVersion, whose default reports no version. Results carry a status, and a
// value may be read only after that status is found OK.
class Interface {
 public:
  // Lets an implementation be destroyed through a pointer to this interface.
  virtual ~Interface() = default;

  // The reading now, taken before the answers it is to stand for; unset
  // where none can be told (not serving, or answers not read from caches).
  virtual std::optional<AnswersVersion> CurrentAnswersVersion() const { return std::nullopt; }

  // Makes an exclusive binding. Client adds its own product to the request, so the caller passes
  // just the resource's type, scope and name.
  virtual absl::Status BindResourceToWorkspace(const Context& ctx, int64_t workspace_id, const std::string& name,
                                               const ResourceType& type, const std::string& scope) = 0;
  // Takes the same arguments as the exclusive form; in Client the two differ only in the service
  // method called.
  virtual absl::Status BindSharedResourceToWorkspace(const Context& ctx, int64_t workspace_id,
                                                     const std::string& name, const ResourceType& type,
                                                     const std::string& scope) = 0;
  // Sets the address ("host:port") of the API service; call it before Start.
  virtual void ChangeHost(const std::string& host) = 0;
  // Returns a name without the SDK's prefix unchanged. An encoded part that is not base32 gives an
  // empty string with an OK status, so callers must test for empty as well.
  virtual absl::StatusOr<std::string> DecodeDNS1123NameToUsername(const Context& ctx, const std::string& name) = 0;
  // Names over 253 bytes are refused as an invalid argument. The service is needed only for names
  // of 148 bytes or more that are not valid DNS names and are not the caller's own.
  virtual absl::StatusOr<std::string> EncodeUsernameToDNS1123Name(const Context& ctx, const std::string& username) = 0;
  virtual absl::StatusOr<RolePerms> GetRolePermissionsByRole(const Context& ctx, const std::string& role) = 0;
  // An OK status can still hold an empty optional, so test the status first and then whether a
  // workspace is there.
  virtual absl::StatusOr<std::optional<Workspace>> GetWorkspaceById(const Context& ctx, int64_t workspace_id) = 0;
  virtual absl::StatusOr<QuotaAllocatable> GetWorkspaceResourceQuotaAllocatable(const Context& ctx,
                                                                                 int64_t workspace_id,
                                                                                 const std::string& cluster) = 0;
  virtual absl::StatusOr<std::vector<MemberRoles>> ListAllMembersRoles(const Context& ctx) = 0;
  virtual absl::StatusOr<std::vector<WorkspaceResource>> ListAllResources(const Context& ctx) = 0;
  virtual absl::StatusOr<std::vector<std::string>> ListGlobalRolesForCurrentUser(const Context& ctx) = 0;
  // Client forwards the page numbers as given, as 32-bit values, and takes the returned paging
  // from the reply.
  virtual absl::StatusOr<Groups> ListGroups(const Context& ctx, int64_t page, int64_t page_size,
                                            const std::string& search) = 0;
  // The role type does not change the answer.
  virtual absl::StatusOr<std::vector<Perms>> ListPlatformRolePermissionsForCurrentUser(const Context& ctx,
                                                                                       const std::string& role_type) = 0;
  virtual absl::StatusOr<std::vector<Perms>> ListRolePermissionsByWorkspaceForCurrentUser(const Context& ctx,
                                                                                          int64_t workspace_id) = 0;
  // Scope and role type are plain strings here, not the distinct text types, so the compiler will
  // not notice swapped arguments.
  virtual absl::StatusOr<std::vector<RolePerms>> ListRoles(const Context& ctx, const std::string& auth_scope,
                                                           const std::string& role_type) = 0;
  virtual absl::StatusOr<Users> ListUsers(const Context& ctx, int64_t page, int64_t page_size,
                                          const std::string& search) = 0;
  virtual absl::StatusOr<std::vector<Cluster>> ListVisibleClustersByWorkspace(const Context& ctx,
                                                                              int64_t workspace_id) = 0;
  virtual absl::StatusOr<std::vector<WorkspaceResource>> ListVisibleWorkspaceResources(
      const Context& ctx, int64_t workspace_id, const std::vector<ResourceType>& resource_types) = 0;
  virtual absl::StatusOr<std::vector<Workspace>> ListVisibleWorkspaces(const Context& ctx) = 0;
  virtual absl::StatusOr<std::vector<WorkspaceResource>> ListWorkspaceResources(
      const Context& ctx, int64_t workspace_id, const std::vector<ResourceType>& resource_types) = 0;
  virtual absl::StatusOr<std::vector<Member>> ListWorkspaceUsersByPermission(const Context& ctx, int64_t workspace_id,
                                                                             const std::string& permission) = 0;
  virtual absl::StatusOr<std::vector<Workspace>> ListWorkspacesByPermission(const Context& ctx,
                                                                            const std::string& permission) = 0;
  // Client ignores the context, so restricting the answer to one member is up to the query. With
  // watch_permissions set it reads the roles first; if that read fails, the search still runs with
  // an empty role table.
  virtual absl::StatusOr<std::vector<WorkspaceResource>> MemberRoleResources(const Context& ctx,
                                                                             const ResourceQueryParams& query) = 0;
  // As with the other registrations, the handler receives an empty context and not the one passed
  // here. An update may deliver a delta with both lists empty.
  virtual absl::Status RegisterDeltaGlobalAuthzHandler(const Context& ctx, const std::vector<std::string>& roles,
                                                       DeltaGlobalRolesHandler handler) = 0;
  // An empty permission list is an invalid argument. The handler may be called for a workspace
  // change or for a change of the roles, and not with both lists empty.
  virtual absl::Status RegisterDeltaResourcePermissionHandler(const Context& ctx,
                                                              const std::vector<std::string>& permissions,
                                                              DeltaResourceHandler handler) = 0;
  // Suits callers who care which resources a workspace has and not who may use them. An update
  // that adds and removes no resource makes no call.
  virtual absl::Status RegisterDeltaResourceWithoutMemberHandler(const Context& ctx, DeltaResourceHandler handler) = 0;
  virtual absl::Status RegisterDeltaResourcesHandler(const Context& ctx, DeltaResourceHandler handler) = 0;
  // When the whole roles object goes away, its permissions arrive in deleted_perm; deleted_role is
  // filled only by updates.
  virtual absl::Status RegisterRoleChangeHandler(const Context& ctx, RoleChangeHandler handler) = 0;
  // Returns once the caches have synced and every snapshot reflects them.
  virtual absl::Status Start() = 0;
  virtual absl::Status Stop() = 0;
  // Takes no word on whether the binding was exclusive or shared.
  virtual absl::Status UnbindResourceFromWorkspace(const Context& ctx, int64_t workspace_id, const std::string& name,
                                                   const ResourceType& type, const std::string& scope) = 0;
  // The workspace id comes after the scope here, not first as in the binding calls. An OK status
  // does not mean the quota was accepted: read passed, and reason for the explanation.
  virtual absl::StatusOr<QuotaCheck> UpdateQuotaCheck(const Context& ctx, const std::string& name,
                                                      const ResourceType& type, const std::string& scope,
                                                      int64_t workspace_id,
                                                      const std::optional<QuotaSetting>& quota) = 0;
  // An OK status holding false is a denial, while an error means no decision was reached; the two
  // need separate handling.
  virtual absl::StatusOr<bool> VerifyGlobalRolePermission(const Context& ctx, const std::string& permission) = 0;
  // Names the member explicitly, while the other Verify operations have only the context to tell
  // whom they ask about. Member name, scope, resource name and permission are all strings, so
  // their order needs care.
  virtual absl::StatusOr<bool> VerifyPermission(const Context& ctx, const std::string& member_name,
                                                const MemberType& member_type, int64_t workspace_id,
                                                const ResourceType& resource_type, const std::string& resource_scope,
                                                const std::string& resource_name, const std::string& permission) = 0;
  // Here the resource name comes before type and scope, the reverse of VerifyPermission, where it
  // follows them.
  virtual absl::StatusOr<bool> VerifyResourcePermission(const Context& ctx, const std::string& resource_name,
                                                        const ResourceType& resource_type,
                                                        const std::string& resource_scope,
                                                        const std::string& permission) = 0;
  virtual absl::StatusOr<bool> VerifyWorkspacePermission(const Context& ctx, int64_t workspace_id,
                                                         const std::string& permission) = 0;
};

}  // namespace ombrix::api::wssdk::v1alpha1::types
