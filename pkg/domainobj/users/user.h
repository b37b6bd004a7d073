// The caller as the gateway's authorization sees it.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace vorn::domainobj::users {

class User {
 public:
  User() = default;
  User(bool admin, bool platform_role, std::vector<int64_t> wsids)
      : admin_(admin), platform_role_(platform_role), wsids_(std::move(wsids)) {}

  // Holds a global role named "Admin" in any letter case.
  bool IsAdmin() const { return admin_; }
  // Holds at least one global role.
  bool IsPlatformRole() const { return platform_role_; }
  // Visible workspaces, ascending; empty for a caller with a global role.
  const std::vector<int64_t>& GetWorkspaceIDs() const { return wsids_; }

 private:
  bool admin_ = false;
  bool platform_role_ = false;
  std::vector<int64_t> wsids_;
};

}  // namespace vorn::domainobj::users
