// Test doubles of the authorization's seams: the workspace SDK, the token
// verifier and the ConfigMap the permission table is read from.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "pkg/portune/grpcgateway/middleware/authz/api_permission_store.h"
#include "pkg/domainobj/authn/token_verifier.h"
#include "pkg/portune/grpcgateway/middleware/authz/workspace_sdk.h"

namespace vorn::portune::grpcgateway::testing {

namespace authz = middleware::authz;

// Tokens are "Bearer <user>"; a user's roles, workspaces, grants and
// workspace resources are set by the test.
class FakeWorkspaceSDK final : public authz::WorkspaceSDK {
 public:
  struct UserRecord {
    std::vector<std::string> global_roles;
    std::set<std::string> global_grants;
    std::vector<int64_t> workspaces;
    std::map<int64_t, std::set<std::string>> workspace_grants;
  };

  void SetUser(const std::string& name, UserRecord record) {
    std::lock_guard lock(mu_);
    users_[name] = std::move(record);
  }
  void SetResources(int64_t ws, std::vector<authz::WorkspaceResource> r) {
    std::lock_guard lock(mu_);
    resources_[ws] = std::move(r);
  }
  int workspace_checks() const {
    std::lock_guard lock(mu_);
    return workspace_checks_;
  }

  absl::StatusOr<std::vector<std::string>> ListGlobalRolesForCurrentUser(
      const domainobj::keys::CallMetadata& caller) override {
    auto u = Find(caller);
    if (!u.ok()) return u.status();
    return (*u)->global_roles;
  }
  absl::StatusOr<std::vector<authz::Workspace>> ListVisibleWorkspaces(
      const domainobj::keys::CallMetadata& caller) override {
    auto u = Find(caller);
    if (!u.ok()) return u.status();
    std::vector<authz::Workspace> out;
    for (int64_t id : (*u)->workspaces) out.push_back({id, "ws" + std::to_string(id)});
    return out;
  }
  absl::StatusOr<bool> VerifyGlobalRolePermission(const domainobj::keys::CallMetadata& caller,
                                                  const std::string& permission) override {
    auto u = Find(caller);
    if (!u.ok()) return u.status();
    return (*u)->global_grants.contains(permission);
  }
  absl::StatusOr<bool> VerifyWorkspacePermission(const domainobj::keys::CallMetadata& caller, int64_t ws,
                                                 const std::string& permission) override {
    auto u = Find(caller);
    if (!u.ok()) return u.status();
    std::lock_guard lock(mu_);
    workspace_checks_++;
    auto it = (*u)->workspace_grants.find(ws);
    return it != (*u)->workspace_grants.end() && it->second.contains(permission);
  }
  absl::StatusOr<std::vector<authz::WorkspaceResource>> ListWorkspaceResources(const domainobj::keys::CallMetadata&,
                                                                               int64_t ws) override {
    std::lock_guard lock(mu_);
    return resources_[ws];
  }

 private:
  absl::StatusOr<const UserRecord*> Find(const domainobj::keys::CallMetadata& caller) {
    const std::string* token = caller.First("authorization");
    if (token == nullptr || !token->starts_with("Bearer ")) {
      return absl::InvalidArgumentError("SDK error: code: 3, message: bad authorization string");
    }
    std::lock_guard lock(mu_);
    auto it = users_.find(token->substr(7));
    if (it == users_.end()) return absl::InvalidArgumentError("SDK error: code: 3, message: jwt token does not exist user id");
    return &it->second;
  }

  mutable std::mutex mu_;
  std::map<std::string, UserRecord> users_;
  std::map<int64_t, std::vector<authz::WorkspaceResource>> resources_;
  int workspace_checks_ = 0;
};

// Accepts "Bearer <user>" for any user except "forged" and "expired".
class FakeTokenVerifier final : public domainobj::authn::TokenVerifier {
 public:
  absl::Status Verify(const std::string& authorization) const override {
    if (authorization == "Bearer forged") return absl::UnauthenticatedError("invalid token: signature mismatch");
    if (authorization == "Bearer expired") return absl::UnauthenticatedError("invalid token: token is expired");
    return absl::OkStatus();
  }
};

class FakeConfigMapReader final : public authz::ConfigMapReader {
 public:
  void Set(absl::StatusOr<std::string> config) {
    std::lock_guard lock(mu_);
    config_ = std::move(config);
  }
  absl::StatusOr<std::map<std::string, std::string>> GetConfigMapData(const std::string& ns,
                                                                      const std::string& name) override {
    std::lock_guard lock(mu_);
    if (!config_.ok()) return config_.status();
    if (ns != "vorn-system" || name != "api-permission-config") return absl::NotFoundError("configmaps not found");
    return std::map<std::string, std::string>{{"config.yaml", *config_}};
  }

 private:
  std::mutex mu_;
  absl::StatusOr<std::string> config_ = absl::NotFoundError("configmaps \"api-permission-config\" not found");
};

}  // namespace vorn::portune::grpcgateway::testing
