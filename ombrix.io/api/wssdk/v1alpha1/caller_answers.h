// What the SDK last answered a caller, kept by each thread for itself. The
// visible workspaces, a workspace's visible resources and the verdicts on
// workspace permissions are read from the engine's snapshots and the
// caller's names (user name and groups) alone: an answer holds for as long
// as none of those snapshots has been published again, and it is kept only
// for those very names. Each thread holds a few callers of its own, so a
// lookup takes no lock and writes no memory another thread reads. A plain
// user's every call asks them again (client_benchmark.cc measures what
// that costs with and without them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ombrix.io/api/wssdk/v1alpha1/types/types.h"
#include "ombrix.io/api/wssdk/v1alpha1/workspaces.h"

namespace ombrix::api::wssdk::v1alpha1 {

class CallerAnswers {
 public:
  // This thread's answers for the caller as of `generations`: emptied first
  // when they were kept for another caller or other generations.
  static CallerAnswers& Of(const Workspaces::Generations& generations, std::string_view user,
                           const std::vector<std::string>& groups);

  const std::vector<Workspace>* VisibleWorkspaces() const;
  void KeepVisibleWorkspaces(const std::vector<Workspace>& answer);

  const std::vector<WorkspaceResource>* VisibleResources(int64_t workspace_id,
                                                          const std::vector<ResourceType>& types) const;
  void KeepVisibleResources(int64_t workspace_id, const std::vector<ResourceType>& types,
                            const std::vector<WorkspaceResource>& answer);

  std::optional<bool> WorkspacePermission(int64_t workspace_id, std::string_view permission) const;
  void KeepWorkspacePermission(int64_t workspace_id, std::string_view permission, bool granted);

 private:
  // Larger answers are read afresh: copying them costs about what finding them does.
  static constexpr size_t kMostRecords = 256;
  static constexpr size_t kMostKept = 16;

  bool Holds(const Workspaces::Generations& generations, std::string_view user,
             const std::vector<std::string>& groups) const;
  void Reset(const Workspaces::Generations& generations, std::string_view user,
             const std::vector<std::string>& groups);

  struct Resources {
    int64_t workspace_id = 0;
    std::vector<ResourceType> types;
    std::vector<WorkspaceResource> answer;
  };
  struct Verdict {
    int64_t workspace_id = 0;
    std::string permission;
    bool granted = false;
  };

  Workspaces::Generations generations_{};  // all 0: holds nobody (engine ids start at 1)
  std::string user_;
  std::vector<std::string> groups_;
  std::optional<std::vector<Workspace>> workspaces_;
  std::vector<Resources> resources_;
  std::vector<Verdict> verdicts_;
};

}  // namespace ombrix::api::wssdk::v1alpha1
