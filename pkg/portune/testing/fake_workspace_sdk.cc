/*
 * Answers workspace SDK calls from data a test sets up in memory. Each SDK method first passes
 * through Record, which logs the call and may return a planned failure. The role, workspace and
 * verify methods then look up a user record by bearer token, while the permission lists are keyed
 * by the whole authorization value and the resource list by workspace alone.
 */
#include "pkg/portune/testing/fake_workspace_sdk.h"

#include "pkg/integration/ombrix/workspace_sdk.h"

namespace vorn::portune::testing {
namespace {

// A missing authorization becomes an empty key, so the permission lists come back empty instead of
// failing as FindUser does.
std::string TokenOf(const wstypes::Context& ctx) {
  const std::string* token = ctx.First("authorization");
  return token ? *token : "";
}

}  // namespace

void FakeWorkspaceSDK::SetUser(const std::string& name, UserRecord record) {
  std::lock_guard lock(mu_);
  users_[name] = std::move(record);
}

// Replaces what the workspace held before. The new list is built before the lock is taken, which
// keeps the locked part to a single move.
void FakeWorkspaceSDK::SetResources(int64_t ws, const std::vector<Held>& held) {
  std::vector<Resource> out;
  for (const Held& h : held) {
    Resource r;
    r.resource_name = h.name;
    r.resource_scope = h.scope;
    r.resource_type = wstypes::ResourceType{h.type};
    r.workspace_id = ws;
    out.push_back(std::move(r));
  }
  std::lock_guard lock(mu_);
  resources[ws] = std::move(out);
}

std::vector<std::string> FakeWorkspaceSDK::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

// Counts only the workspace checks that got past Record and FindUser, whereas Calls() also
// includes the failed ones.
int FakeWorkspaceSDK::workspace_checks() const {
  std::lock_guard lock(mu_);
  return workspace_checks_;
}

absl::StatusOr<std::vector<std::string>> FakeWorkspaceSDK::ListGlobalRolesForCurrentUser(const wstypes::Context& ctx) {
  if (auto st = Record("ListGlobalRolesForCurrentUser"); !st.ok()) return st;
  auto user = FindUser(ctx);
  if (!user.ok()) return user.status();
  return user->global_roles;
}

absl::StatusOr<std::vector<wstypes::Workspace>> FakeWorkspaceSDK::ListVisibleWorkspaces(const wstypes::Context& ctx) {
  if (auto st = Record("ListVisibleWorkspaces"); !st.ok()) return st;
  auto user = FindUser(ctx);
  if (!user.ok()) return user.status();
  std::vector<wstypes::Workspace> out;
  // Names are made from the id, so workspace 3 is called "ws3".
  for (int64_t id : user->workspaces) out.push_back({id, "ws" + std::to_string(id)});
  return out;
}

absl::StatusOr<bool> FakeWorkspaceSDK::VerifyGlobalRolePermission(const wstypes::Context& ctx,
                                                                  const std::string& permission) {
  if (auto st = Record("VerifyGlobalRolePermission"); !st.ok()) return st;
  auto user = FindUser(ctx);
  if (!user.ok()) return user.status();
  return user->global_grants.contains(permission);
}

absl::StatusOr<bool> FakeWorkspaceSDK::VerifyWorkspacePermission(const wstypes::Context& ctx, int64_t ws,
                                                                 const std::string& permission) {
  if (auto st = Record("VerifyWorkspacePermission", ws); !st.ok()) return st;
  auto user = FindUser(ctx);
  if (!user.ok()) return user.status();
  {
    // Record and FindUser have each released the lock by now, so it can be taken again, just for
    // the counter.
    std::lock_guard lock(mu_);
    workspace_checks_++;
  }
  // A workspace without grants answers false, not an error.
  auto it = user->workspace_grants.find(ws);
  return it != user->workspace_grants.end() && it->second.contains(permission);
}

absl::StatusOr<std::vector<FakeWorkspaceSDK::Perms>> FakeWorkspaceSDK::ListPlatformRolePermissionsForCurrentUser(
    const wstypes::Context& ctx, const std::string&) {
  if (auto st = Record("ListPlatformRolePermissionsForCurrentUser"); !st.ok()) return st;
  auto it = platform_perms.find(TokenOf(ctx));
  return it == platform_perms.end() ? std::vector<Perms>{} : it->second;
}

absl::StatusOr<std::vector<FakeWorkspaceSDK::Perms>> FakeWorkspaceSDK::ListRolePermissionsByWorkspaceForCurrentUser(
    const wstypes::Context& ctx, int64_t ws) {
  if (auto st = Record("ListRolePermissionsByWorkspaceForCurrentUser", ws); !st.ok()) return st;
  auto it = workspace_perms.find({TokenOf(ctx), ws});
  return it == workspace_perms.end() ? std::vector<Perms>{} : it->second;
}

absl::StatusOr<std::vector<FakeWorkspaceSDK::Resource>> FakeWorkspaceSDK::ListVisibleWorkspaceResources(
    const wstypes::Context&, int64_t ws, const std::vector<wstypes::ResourceType>& types) {
  if (auto st = Record("ListVisibleWorkspaceResources", ws); !st.ok()) return st;
  std::lock_guard lock(mu_);
  std::vector<Resource> out;
  // Indexing a workspace that was never set adds an empty entry, so the answer is an empty list.
  for (const Resource& r : resources[ws]) {
    for (const auto& t : types) {
      // Only the requested types are returned; a type listed twice in the request would return its
      // resources twice.
      if (r.resource_type == t) out.push_back(r);
    }
  }
  return out;
}

// The call is logged before failures are consulted, so a failed call still appears in Calls().
absl::Status FakeWorkspaceSDK::Record(const std::string& method, std::optional<int64_t> ws) {
  const std::string call = ws ? absl::StrCat(method, " ", *ws) : method;
  std::lock_guard lock(mu_);
  calls_.push_back(call);
  // The entry with the workspace id wins over the one for the bare method:
  // "ListVisibleWorkspaceResources 2" fails workspace 2 alone, while the name without an id fails
  // them all.
  if (auto it = failures.find(call); it != failures.end()) return it->second;
  if (auto it = failures.find(method); it != failures.end()) return it->second;
  return absl::OkStatus();
}

// Returns a copy of the record, so callers can read it after the lock is released. A malformed
// token and an unknown user both give InvalidArgument.
absl::StatusOr<FakeWorkspaceSDK::UserRecord> FakeWorkspaceSDK::FindUser(const wstypes::Context& ctx) const {
  const std::string* token = ctx.First("authorization");
  if (token == nullptr || !token->starts_with("Bearer ")) {
    return absl::InvalidArgumentError("SDK error: code: 3, message: bad authorization string");
  }
  std::lock_guard lock(mu_);
  // "Bearer " is seven characters long, so "Bearer u" looks up the user "u".
  auto it = users_.find(token->substr(7));
  if (it == users_.end()) return absl::InvalidArgumentError("SDK error: code: 3, message: jwt token does not exist user id");
  return it->second;
}

// The wrapper is given the fake to call through; a test that keeps its own pointer can still
// inspect the recorded calls.
std::shared_ptr<ports::WorkspaceSDK> GatewayView(std::shared_ptr<FakeWorkspaceSDK> sdk) {
  return std::make_shared<integration::ombrix::GatewayWorkspaceSDK>(std::move(sdk));
}

}  // namespace vorn::portune::testing
