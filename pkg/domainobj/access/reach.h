// The entry point every door and service asks: the caller's grants for the
// call, built at most once per call and workspace id from the workspace
// SDK and kept on the call's context, and the decision of a question or the
// filter of a cluster-wide list against them.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "pkg/domainobj/access/decision.h"
#include "pkg/domainobj/access/grants.h"
#include "pkg/domainobj/keys/call_context.h"

namespace vorn::domainobj::access {

// What the engine needs of the workspace SDK: the resources of one
// workspace that the caller named by the call's bearer token may see.
class ResourceSource {
 public:
  virtual ~ResourceSource() = default;
  virtual absl::StatusOr<std::vector<WorkspaceResource>> ListWorkspaceResources(const keys::CallContext& ctx,
                                                                                int64_t workspace_id) = 0;
};

// The grants of the call's caller: for a workspace id above 0 that
// workspace alone, else the caller's visible workspaces. An administrator
// or platform role without ids is unrestricted and the SDK is not asked.
// A failure is Internal "failed to get user resources, err: failed to list
// visible workspace <id> resources: <cause>".
absl::StatusOr<std::shared_ptr<const Grants>> GrantsOf(const keys::CallContext& ctx, ResourceSource& source,
                                                       int64_t workspace_id);

// The grants' failure, or the decision of the question.
absl::Status CheckReach(const keys::CallContext& ctx, ResourceSource& source, const Question& question);

// A cluster-wide list: the cluster must be held (kListClusterWide), then the
// filter that narrows the answer.
absl::StatusOr<ListFilter> CheckList(const keys::CallContext& ctx, ResourceSource& source, int64_t workspace_id,
                                     std::string_view cluster);

}  // namespace vorn::domainobj::access
