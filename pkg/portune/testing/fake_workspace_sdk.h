// The one workspace SDK of the tests. Callers are named by their
// "authorization" value: "Bearer <user>" for the users a test sets (global
// roles and grants, workspaces and workspace grants), any value for the
// per-token platform and workspace role permissions. Visible resources by
// workspace, injected failures, and a journal of the calls made. The
// gateway's authorization sees it through the program's own adapter
// (GatewayView).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "ombrix.io/api/wssdk/v1alpha1/types/interface.h"
#include "pkg/ports/workspace_sdk.h"

namespace vorn::portune::testing {

namespace wstypes = ::ombrix::api::wssdk::v1alpha1::types;

// Answers workspace SDK calls from the data a test puts in its public maps and through SetUser and
// SetResources. The overrides under the "Not used by the tests" mark return Unimplemented through
// Unused(), apart from ChangeHost, Start and Stop, so a test that strays into one sees an error
// status and not an empty answer that looks real. The maps are plain public members that a test
// writes without a lock, so fill them before other threads make calls.
class FakeWorkspaceSDK final : public wstypes::Interface {
 public:
  using Perms = wstypes::Perms;
  using Resource = wstypes::WorkspaceResource;

  // `workspaces` and `workspace_grants` are independent: naming workspace 7 in the grants does not
  // put it in the list. A test that wants a user who both sees 7 and holds grants there sets both.
  struct UserRecord {
    std::vector<std::string> global_roles;
    std::set<std::string> global_grants;
    std::vector<int64_t> workspaces;
    std::map<int64_t, std::set<std::string>> workspace_grants;
  };
  // A resource a workspace holds, as the authorization names it.
  struct Held {
    // All three fields are strings in the order name, scope, type, so a swapped pair in a braced
    // initializer still compiles.
    std::string name;
    std::string scope;
    std::string type;
  };

  // Keyed by the caller's "authorization" value; set before the calls start.
  std::map<std::string, std::vector<Perms>> platform_perms;
  // The key pairs the whole authorization value with a workspace id, so {"Bearer ann", 1} and
  // {"Bearer ann", 2} are separate entries and one caller can hold different permissions in each
  // workspace.
  std::map<std::pair<std::string, int64_t>, std::vector<Perms>> workspace_perms;
  // Visible resources by workspace, whoever asks.
  std::map<int64_t, std::vector<Resource>> resources;
  // A method name, or "<method> <workspace id>", that fails with this status.
  std::map<std::string, absl::Status> failures;
  // Unset, as by default, no answer of the fake may be kept by its callers;
  // a test that lets them moves it with each change it makes.
  std::optional<wstypes::AnswersVersion> answers_version;

  // Reads the public field without taking mu_, so a test moves answers_version between calls and
  // not while another thread may be asking.
  std::optional<wstypes::AnswersVersion> CurrentAnswersVersion() const override { return answers_version; }

  void SetUser(const std::string& name, UserRecord record);
  void SetResources(int64_t ws, const std::vector<Held>& held);
  // Returns a copy of the journal, so a list a test has taken does not grow with later calls; ask
  // again to see them.
  std::vector<std::string> Calls() const;
  // Workspace permission checks of known users.
  int workspace_checks() const;

  absl::StatusOr<std::vector<std::string>> ListGlobalRolesForCurrentUser(const wstypes::Context& ctx) override;
  absl::StatusOr<std::vector<wstypes::Workspace>> ListVisibleWorkspaces(const wstypes::Context& ctx) override;
  // StatusOr<bool> keeps a refusal apart from a failed call: false is a valid answer, and an error
  // carries no answer at all. Check ok() before reading the value.
  absl::StatusOr<bool> VerifyGlobalRolePermission(const wstypes::Context& ctx, const std::string& permission) override;
  absl::StatusOr<bool> VerifyWorkspacePermission(const wstypes::Context& ctx, int64_t ws,
                                                 const std::string& permission) override;
  absl::StatusOr<std::vector<Perms>> ListPlatformRolePermissionsForCurrentUser(const wstypes::Context& ctx,
                                                                               const std::string&) override;
  absl::StatusOr<std::vector<Perms>> ListRolePermissionsByWorkspaceForCurrentUser(const wstypes::Context& ctx,
                                                                                  int64_t ws) override;
  absl::StatusOr<std::vector<Resource>> ListVisibleWorkspaceResources(
      const wstypes::Context&, int64_t ws, const std::vector<wstypes::ResourceType>& types) override;

  // Not used by the tests.
  absl::Status BindResourceToWorkspace(const wstypes::Context&, int64_t, const std::string&,
                                       const wstypes::ResourceType&, const std::string&) override {
    return Unused();
  }
  absl::Status BindSharedResourceToWorkspace(const wstypes::Context&, int64_t, const std::string&,
                                             const wstypes::ResourceType&, const std::string&) override {
    return Unused();
  }
  // Returns void and so cannot report Unimplemented as its neighbours do; a call passes without
  // any effect.
  void ChangeHost(const std::string&) override {}
  absl::StatusOr<std::string> DecodeDNS1123NameToUsername(const wstypes::Context&, const std::string&) override {
    // The Status turns into a StatusOr that holds the error. That conversion requires a status
    // that is not OK, which Unused() guarantees.
    return Unused();
  }
  absl::StatusOr<std::string> EncodeUsernameToDNS1123Name(const wstypes::Context&, const std::string&) override {
    return Unused();
  }
  absl::StatusOr<wstypes::RolePerms> GetRolePermissionsByRole(const wstypes::Context&, const std::string&) override {
    return Unused();
  }
  absl::StatusOr<std::optional<wstypes::Workspace>> GetWorkspaceById(const wstypes::Context&, int64_t) override {
    // An error and not an empty optional, so that the caller cannot take it for a workspace that
    // does not exist.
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
    // The handler is dropped here and not kept, so the fake never sends it a change. The other
    // Register methods below do the same.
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
  // Start and Stop succeed and touch no state, so code that runs the SDK's lifecycle can do so
  // with the fake, in any order and more than once. The fake needs neither to answer calls.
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
  absl::StatusOr<bool> VerifyPermission(const wstypes::Context&, const std::string&, const wstypes::MemberType&,
                                        int64_t, const wstypes::ResourceType&, const std::string&, const std::string&,
                                        const std::string&) override {
    // An error and not false, so a test cannot mistake a check the fake does not make for a denied
    // permission.
    return Unused();
  }
  absl::StatusOr<bool> VerifyResourcePermission(const wstypes::Context&, const std::string&,
                                                const wstypes::ResourceType&, const std::string&,
                                                const std::string&) override {
    return Unused();
  }

 private:
  // The two parameters match the two forms of a key in `failures`: a method name alone, or a
  // method name with a workspace id. Calls that concern no single workspace leave `ws` out.
  absl::Status Record(const std::string& method, std::optional<int64_t> ws = std::nullopt);
  // Hands the record out by value, so the caller's copy stays valid and unchanged if SetUser
  // changes users_ afterwards.
  absl::StatusOr<UserRecord> FindUser(const wstypes::Context& ctx) const;
  static absl::Status Unused() { return absl::UnimplementedError("not used by the tests"); }

  // Mutable so that const methods such as Calls() and FindUser() can lock it.
  mutable std::mutex mu_;
  std::map<std::string, UserRecord> users_;
  std::vector<std::string> calls_;
  // Counts over the life of the fake, and the class declares no way to reset it. A test that
  // reuses one fake compares with a count taken beforehand.
  int workspace_checks_ = 0;
};

// The SDK as the gateway's authorization asks it, through the program's adapter.
std::shared_ptr<ports::WorkspaceSDK> GatewayView(std::shared_ptr<FakeWorkspaceSDK> sdk);

}  // namespace vorn::portune::testing
