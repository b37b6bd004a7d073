// What the gateway's authorization asks the global-management workspace SDK.
// The caller is named by the "authorization" value of the call's metadata
// (the bearer token), or by the caller its door verified for that token;
// the SDK answers from its caches and is safe for concurrent use.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "pkg/domainobj/keys/call_context.h"

namespace vorn::ports {

struct Workspace {
  int64_t id = 0;
  std::string name;
};

// A resource a workspace holds: type "cluster" (name: the cluster),
// "shared-cluster" (name: the cluster) or "cluster-namespace" (name: the
// namespace, scope: its cluster).
struct WorkspaceResource {
  std::string name;
  std::string scope;
  std::string type;
};

// A reading of what the SDK's answers were read from: while two readings
// are equal, so is each answer below for the same caller.
using AnswersVersion = std::array<uint64_t, 5>;

class WorkspaceSDK {
 public:
  virtual ~WorkspaceSDK() = default;
  // The reading now, taken before the answers it is to stand for; unset
  // where none can be told.
  virtual std::optional<AnswersVersion> CurrentAnswersVersion() const { return std::nullopt; }
  // The caller's global role names: its own, then its groups' not yet listed.
  virtual absl::StatusOr<std::vector<std::string>> ListGlobalRolesForCurrentUser(
      const domainobj::keys::CallContext& call) = 0;
  // The workspaces where the caller or its groups hold a role, ascending id.
  virtual absl::StatusOr<std::vector<Workspace>> ListVisibleWorkspaces(const domainobj::keys::CallContext& call) = 0;
  virtual absl::StatusOr<bool> VerifyGlobalRolePermission(const domainobj::keys::CallContext& call,
                                                          const std::string& permission) = 0;
  virtual absl::StatusOr<bool> VerifyWorkspacePermission(const domainobj::keys::CallContext& call,
                                                         int64_t workspace_id, const std::string& permission) = 0;
  // The resources of the types "cluster", "cluster-namespace" and
  // "shared-cluster" that the workspace holds, as visible to the caller.
  virtual absl::StatusOr<std::vector<WorkspaceResource>> ListWorkspaceResources(
      const domainobj::keys::CallContext& call, int64_t workspace_id) = 0;
};

}  // namespace vorn::ports
