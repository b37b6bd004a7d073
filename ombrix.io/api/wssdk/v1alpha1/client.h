// The workspace SDK client: owns the informers of the four global-management
// kinds it reads, the cache engine over them, and the clients of the API
// service that its remote operations call.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "ombrix.io/api/crd/clientset/clientset.h"
#include "ombrix.io/api/crd/informers/factory.h"
#include "ombrix.io/api/wssdk/v1alpha1/types/interface.h"
#include "ombrix.io/api/wssdk/v1alpha1/workspaces.h"
#include "ombrix.io/api/utils/token_verifier.h"
#include "v1alpha1/group.grpc.pb.h"
#include "v1alpha1/user.grpc.pb.h"
#include "v1alpha1/workspace.grpc.pb.h"

namespace ombrix::api::wssdk::v1alpha1 {

struct ClientOptions {
  // Checks every bearer token before an identity is read from it. Without
  // one, every token is refused.
  std::shared_ptr<const utils::TokenVerifier> verifier;
  // Times of the rebuild supervisor and the informers; the real clock when unset.
  std::shared_ptr<vorn::kubeclient::Clock> clock;
  // Transport of the API service connection; plaintext when unset.
  std::shared_ptr<grpc::ChannelCredentials> credentials;
  // A remote operation ends DeadlineExceeded after this long unless its
  // caller's deadline is sooner; zero: the caller's deadline only.
  std::chrono::milliseconds call_timeout{0};
};

// The in-cluster address of the API service; ChangeHost replaces it.
inline constexpr char kDefaultHost[] = "ombrix-apiserver.ombrix-system.svc.cluster.local:80";

class Client final : public Interface {
 public:
  Client(std::shared_ptr<const ombrix::api::crd::clientset::Interface> clientset, GProduct gproduct,
         std::chrono::nanoseconds resync, const std::vector<ResourceType>& resource_types, ClientOptions options);
  ~Client() override;

  absl::Status BindResourceToWorkspace(const Context& ctx, int64_t workspace_id, const std::string& name,
                                       const ResourceType& type, const std::string& scope) override;
  absl::Status BindSharedResourceToWorkspace(const Context& ctx, int64_t workspace_id, const std::string& name,
                                             const ResourceType& type, const std::string& scope) override;
  void ChangeHost(const std::string& host) override { host_ = host; }
  absl::StatusOr<std::string> DecodeDNS1123NameToUsername(const Context& ctx, const std::string& name) override;
  absl::StatusOr<std::string> EncodeUsernameToDNS1123Name(const Context& ctx, const std::string& username) override;
  absl::StatusOr<RolePerms> GetRolePermissionsByRole(const Context& ctx, const std::string& role) override;
  absl::StatusOr<std::optional<Workspace>> GetWorkspaceById(const Context& ctx, int64_t workspace_id) override;
  absl::StatusOr<QuotaAllocatable> GetWorkspaceResourceQuotaAllocatable(const Context& ctx, int64_t workspace_id,
                                                                         const std::string& cluster) override;
  absl::StatusOr<std::vector<MemberRoles>> ListAllMembersRoles(const Context& ctx) override;
  absl::StatusOr<std::vector<WorkspaceResource>> ListAllResources(const Context& ctx) override;
  absl::StatusOr<std::vector<std::string>> ListGlobalRolesForCurrentUser(const Context& ctx) override;
  absl::StatusOr<Groups> ListGroups(const Context& ctx, int64_t page, int64_t page_size,
                                    const std::string& search) override;
  absl::StatusOr<std::vector<Perms>> ListPlatformRolePermissionsForCurrentUser(const Context& ctx,
                                                                               const std::string& role_type) override;
  absl::StatusOr<std::vector<Perms>> ListRolePermissionsByWorkspaceForCurrentUser(const Context& ctx,
                                                                                  int64_t workspace_id) override;
  absl::StatusOr<std::vector<RolePerms>> ListRoles(const Context& ctx, const std::string& auth_scope,
                                                   const std::string& role_type) override;
  absl::StatusOr<Users> ListUsers(const Context& ctx, int64_t page, int64_t page_size,
                                  const std::string& search) override;
  absl::StatusOr<std::vector<Cluster>> ListVisibleClustersByWorkspace(const Context& ctx,
                                                                      int64_t workspace_id) override;
  absl::StatusOr<std::vector<WorkspaceResource>> ListVisibleWorkspaceResources(
      const Context& ctx, int64_t workspace_id, const std::vector<ResourceType>& resource_types) override;
  absl::StatusOr<std::vector<Workspace>> ListVisibleWorkspaces(const Context& ctx) override;
  absl::StatusOr<std::vector<WorkspaceResource>> ListWorkspaceResources(
      const Context& ctx, int64_t workspace_id, const std::vector<ResourceType>& resource_types) override;
  absl::StatusOr<std::vector<Member>> ListWorkspaceUsersByPermission(const Context& ctx, int64_t workspace_id,
                                                                     const std::string& permission) override;
  absl::StatusOr<std::vector<Workspace>> ListWorkspacesByPermission(const Context& ctx,
                                                                    const std::string& permission) override;
  absl::StatusOr<std::vector<WorkspaceResource>> MemberRoleResources(const Context& ctx,
                                                                     const ResourceQueryParams& query) override;
  absl::Status RegisterDeltaGlobalAuthzHandler(const Context& ctx, const std::vector<std::string>& roles,
                                               DeltaGlobalRolesHandler handler) override;
  absl::Status RegisterDeltaResourcePermissionHandler(const Context& ctx, const std::vector<std::string>& permissions,
                                                      DeltaResourceHandler handler) override;
  absl::Status RegisterDeltaResourceWithoutMemberHandler(const Context& ctx, DeltaResourceHandler handler) override;
  absl::Status RegisterDeltaResourcesHandler(const Context& ctx, DeltaResourceHandler handler) override;
  absl::Status RegisterRoleChangeHandler(const Context& ctx, RoleChangeHandler handler) override;
  absl::Status Start() override;
  absl::Status Stop() override;
  absl::Status UnbindResourceFromWorkspace(const Context& ctx, int64_t workspace_id, const std::string& name,
                                           const ResourceType& type, const std::string& scope) override;
  absl::StatusOr<QuotaCheck> UpdateQuotaCheck(const Context& ctx, const std::string& name, const ResourceType& type,
                                              const std::string& scope, int64_t workspace_id,
                                              const std::optional<QuotaSetting>& quota) override;
  absl::StatusOr<bool> VerifyGlobalRolePermission(const Context& ctx, const std::string& permission) override;
  absl::StatusOr<bool> VerifyPermission(const Context& ctx, const std::string& member_name,
                                        const MemberType& member_type, int64_t workspace_id,
                                        const ResourceType& resource_type, const std::string& resource_scope,
                                        const std::string& resource_name, const std::string& permission) override;
  absl::StatusOr<bool> VerifyResourcePermission(const Context& ctx, const std::string& resource_name,
                                                const ResourceType& resource_type, const std::string& resource_scope,
                                                const std::string& permission) override;
  absl::StatusOr<bool> VerifyWorkspacePermission(const Context& ctx, int64_t workspace_id,
                                                 const std::string& permission) override;

  // The engine's snapshot generations while serving.
  std::optional<AnswersVersion> CurrentAnswersVersion() const override;

  // The cache engine; null before the first Start.
  const Workspaces* engine() const { return workspace_.get(); }

  // The caller of a call: the one its door read, else the one its token
  // names, the token verified first.
  absl::StatusOr<Caller> CurrentCaller(const Context& ctx) const;

 private:
  // The caller's names, read in place from the door's caller when there is one.
  struct CallerNames {
    const Caller* door = nullptr;
    Caller read;
    const std::string& username() const { return door ? door->username : read.username; }
    const std::vector<std::string>& groups() const { return door ? door->groups : read.groups; }
  };
  absl::StatusOr<CallerNames> NameCaller(const Context& ctx) const;

  absl::Status StartedCheck() const;
  void InitWorkspace();
  // What the query finds for the caller, then for each of its groups.
  absl::StatusOr<Found> FindFor(const CallerNames& caller, ResourceQueryParams query) const;
  // Whether the query finds anything for the caller or one of its groups.
  absl::StatusOr<bool> VerifyPermissionFor(const CallerNames& caller, ResourceQueryParams query) const;
  // Resources shaped for the answer: named ones of the given types, once each.
  static std::vector<WorkspaceResource> ShapeResources(const std::vector<const WorkspaceResource*>& records,
                                                       const std::vector<ResourceType>& types, bool any_type);
  RolesPermissions GetRolePermission(const std::vector<std::string>& watched) const;
  // Prepares a remote call's context from the caller's: its deadline, or
  // sooner the call timeout.
  void PrepareCall(const Context& ctx, grpc::ClientContext& call) const;

  // Declared so that the informers (and the handlers they run) are gone
  // before anything those handlers use.
  std::string host_ = kDefaultHost;
  const GProduct gproduct_;
  bool started_ = false;
  // Started and not stopped since: read on every call without the lock.
  std::atomic<bool> serving_ = false;
  mutable std::shared_mutex start_lock_;
  ClientOptions options_;
  std::set<ResourceType> resource_types_;
  std::shared_ptr<Workspaces> workspace_;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<::v1alpha1::workspace::Workspace::Stub> workspace_client_;
  std::unique_ptr<::v1alpha1::user::Users::Stub> user_client_;
  std::unique_ptr<::v1alpha1::group::Group::Stub> group_client_;
  ombrix::api::crd::informers::SharedInformerFactory informer_factory_;
  std::shared_ptr<vorn::kubeclient::SharedIndexInformer> workspace_informer_;
  std::shared_ptr<vorn::kubeclient::SharedIndexInformer> roles_informer_;
  std::shared_ptr<vorn::kubeclient::SharedIndexInformer> members_roles_informer_;
  std::shared_ptr<vorn::kubeclient::SharedIndexInformer> resource_permissions_informer_;
  Listers listers_;
  std::stop_source stop_;
  std::jthread engine_task_;
};

// Builds the client set from the settings, then the client; the client set's
// error is returned unchanged.
absl::StatusOr<std::shared_ptr<Interface>> NewWSSDKClient(const vorn::kubeclient::Config& config,
                                                          GProduct gproduct, std::chrono::nanoseconds resync,
                                                          const std::vector<ResourceType>& resource_types,
                                                          ClientOptions options = {});

// The resource types this system keeps.
std::vector<ResourceType> DefaultResourceTypes();

}  // namespace ombrix::api::wssdk::v1alpha1
