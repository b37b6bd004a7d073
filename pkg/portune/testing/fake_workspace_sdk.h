// A workspace SDK for tests: per-token platform permissions, per-token and
// workspace role permissions and visible resources, injected failures, and
// a journal of the calls made.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "ombrix.io/api/wssdk/v1alpha1/types/interface.h"
#include "pkg/domainobj/keys/metadata_readers.h"

namespace vorn::portune::service::system::testing {

namespace wstypes = ::ombrix::api::wssdk::v1alpha1::types;

class FakeWorkspaceSDK final : public wstypes::Interface {
 public:
  using Perms = wstypes::Perms;
  using Resource = wstypes::WorkspaceResource;

  // Keyed by the caller's "authorization" value.
  std::map<std::string, std::vector<Perms>> platform_perms;
  std::map<std::pair<std::string, int64_t>, std::vector<Perms>> workspace_perms;
  // Visible resources by workspace, whoever asks.
  std::map<int64_t, std::vector<Resource>> resources;
  // A method name, or "<method> <workspace id>", that fails with this status.
  std::map<std::string, absl::Status> failures;

  std::vector<std::string> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

  absl::StatusOr<std::vector<Perms>> ListPlatformRolePermissionsForCurrentUser(const wstypes::Context& ctx,
                                                                               const std::string&) override {
    if (auto st = Record("ListPlatformRolePermissionsForCurrentUser"); !st.ok()) return st;
    auto it = platform_perms.find(domainobj::keys::GetAuthorizationToken(ctx));
    return it == platform_perms.end() ? std::vector<Perms>{} : it->second;
  }
  absl::StatusOr<std::vector<Perms>> ListRolePermissionsByWorkspaceForCurrentUser(const wstypes::Context& ctx,
                                                                                  int64_t ws) override {
    if (auto st = Record("ListRolePermissionsByWorkspaceForCurrentUser", ws); !st.ok()) return st;
    auto it = workspace_perms.find({domainobj::keys::GetAuthorizationToken(ctx), ws});
    return it == workspace_perms.end() ? std::vector<Perms>{} : it->second;
  }
  absl::StatusOr<std::vector<Resource>> ListVisibleWorkspaceResources(
      const wstypes::Context&, int64_t ws, const std::vector<wstypes::ResourceType>& types) override {
    if (auto st = Record("ListVisibleWorkspaceResources", ws); !st.ok()) return st;
    std::vector<Resource> out;
    for (const Resource& r : resources[ws]) {
      for (const auto& t : types) {
        if (r.resource_type == t) out.push_back(r);
      }
    }
    return out;
  }

  // Not used by the services under test.
  absl::Status BindResourceToWorkspace(const wstypes::Context&, int64_t, const std::string&,
                                       const wstypes::ResourceType&, const std::string&) override {
    return Unused();
  }
  absl::Status BindSharedResourceToWorkspace(const wstypes::Context&, int64_t, const std::string&,
                                             const wstypes::ResourceType&, const std::string&) override {
    return Unused();
  }
  void ChangeHost(const std::string&) override {}
  absl::StatusOr<std::string> DecodeDNS1123NameToUsername(const wstypes::Context&, const std::string&) override {
    return Unused();
  }
  absl::StatusOr<std::string> EncodeUsernameToDNS1123Name(const wstypes::Context&, const std::string&) override {
    return Unused();
  }
  absl::StatusOr<wstypes::RolePerms> GetRolePermissionsByRole(const wstypes::Context&, const std::string&) override {
    return Unused();
  }
  absl::StatusOr<std::optional<wstypes::Workspace>> GetWorkspaceById(const wstypes::Context&, int64_t) override {
    return Unused();
  }
  absl::StatusOr<wstypes::QuotaAllocatable> GetWorkspaceResourceQuotaAllocatable(const wstypes::Context&, int64_t,
                                                                                 const std::string&) override {
    return Unused();
  }
  absl::StatusOr<std::vector<wstypes::MemberRoles>> ListAllMembersRoles(const wstypes::Context&) override {
    return Unused();
  }
  absl::StatusOr<std::vector<Resource>> ListAllResources(const wstypes::Context&) override { return Unused(); }
  absl::StatusOr<std::vector<std::string>> ListGlobalRolesForCurrentUser(const wstypes::Context&) override {
    return Unused();
  }
  absl::StatusOr<wstypes::Groups> ListGroups(const wstypes::Context&, int64_t, int64_t, const std::string&) override {
    return Unused();
  }
  absl::StatusOr<std::vector<wstypes::RolePerms>> ListRoles(const wstypes::Context&, const std::string&,
                                                            const std::string&) override {
    return Unused();
  }
  absl::StatusOr<wstypes::Users> ListUsers(const wstypes::Context&, int64_t, int64_t, const std::string&) override {
    return Unused();
  }
  absl::StatusOr<std::vector<wstypes::Cluster>> ListVisibleClustersByWorkspace(const wstypes::Context&,
                                                                              int64_t) override {
    return Unused();
  }
  absl::StatusOr<std::vector<wstypes::Workspace>> ListVisibleWorkspaces(const wstypes::Context&) override {
    return Unused();
  }
  absl::StatusOr<std::vector<Resource>> ListWorkspaceResources(const wstypes::Context&, int64_t,
                                                               const std::vector<wstypes::ResourceType>&) override {
    return Unused();
  }
  absl::StatusOr<std::vector<wstypes::Member>> ListWorkspaceUsersByPermission(const wstypes::Context&, int64_t,
                                                                             const std::string&) override {
    return Unused();
  }
  absl::StatusOr<std::vector<wstypes::Workspace>> ListWorkspacesByPermission(const wstypes::Context&,
                                                                            const std::string&) override {
    return Unused();
  }
  absl::StatusOr<std::vector<Resource>> MemberRoleResources(const wstypes::Context&,
                                                            const wstypes::ResourceQueryParams&) override {
    return Unused();
  }
  absl::Status RegisterDeltaGlobalAuthzHandler(const wstypes::Context&, const std::vector<std::string>&,
                                               wstypes::DeltaGlobalRolesHandler) override {
    return Unused();
  }
  absl::Status RegisterDeltaResourcePermissionHandler(const wstypes::Context&, const std::vector<std::string>&,
                                                      wstypes::DeltaResourceHandler) override {
    return Unused();
  }
  absl::Status RegisterDeltaResourceWithoutMemberHandler(const wstypes::Context&,
                                                         wstypes::DeltaResourceHandler) override {
    return Unused();
  }
  absl::Status RegisterDeltaResourcesHandler(const wstypes::Context&, wstypes::DeltaResourceHandler) override {
    return Unused();
  }
  absl::Status RegisterRoleChangeHandler(const wstypes::Context&, wstypes::RoleChangeHandler) override {
    return Unused();
  }
  absl::Status Start() override { return absl::OkStatus(); }
  absl::Status Stop() override { return absl::OkStatus(); }
  absl::Status UnbindResourceFromWorkspace(const wstypes::Context&, int64_t, const std::string&,
                                           const wstypes::ResourceType&, const std::string&) override {
    return Unused();
  }
  absl::StatusOr<wstypes::QuotaCheck> UpdateQuotaCheck(const wstypes::Context&, const std::string&,
                                                       const wstypes::ResourceType&, const std::string&, int64_t,
                                                       const std::optional<wstypes::QuotaSetting>&) override {
    return Unused();
  }
  absl::StatusOr<bool> VerifyGlobalRolePermission(const wstypes::Context&, const std::string&) override {
    return Unused();
  }
  absl::StatusOr<bool> VerifyPermission(const wstypes::Context&, const std::string&, const wstypes::MemberType&,
                                        int64_t, const wstypes::ResourceType&, const std::string&, const std::string&,
                                        const std::string&) override {
    return Unused();
  }
  absl::StatusOr<bool> VerifyResourcePermission(const wstypes::Context&, const std::string&,
                                                const wstypes::ResourceType&, const std::string&,
                                                const std::string&) override {
    return Unused();
  }
  absl::StatusOr<bool> VerifyWorkspacePermission(const wstypes::Context&, int64_t, const std::string&) override {
    return Unused();
  }

 private:
  absl::Status Record(const std::string& method, std::optional<int64_t> ws = std::nullopt) {
    const std::string call = ws ? absl::StrCat(method, " ", *ws) : method;
    std::lock_guard lock(mu_);
    calls_.push_back(call);
    if (auto it = failures.find(call); it != failures.end()) return it->second;
    if (auto it = failures.find(method); it != failures.end()) return it->second;
    return absl::OkStatus();
  }
  static absl::Status Unused() { return absl::UnimplementedError("not used by the system services"); }

  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

}  // namespace vorn::portune::service::system::testing
