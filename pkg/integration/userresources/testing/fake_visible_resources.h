// The tests' stand-in for the workspace SDK's visible-resources call: what
// each workspace holds, failures to answer, and a journal of the asks. Safe
// for concurrent calls.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "pkg/integration/userresources/workspace_resources.h"

namespace vorn::integration::userresources::testing {

class FakeVisibleResources final : public VisibleWorkspaceResources {
 public:
  // Each adds one resource to what the workspace holds.
  void GrantCluster(int64_t workspace_id, std::string cluster);
  void GrantSharedCluster(int64_t workspace_id, std::string cluster);
  void GrantNamespace(int64_t workspace_id, std::string cluster, std::string namespace_name);
  // Replaces what the workspace holds, entries as they are.
  void Put(int64_t workspace_id, std::vector<WorkspaceResource> resources);

  // Later asks of that workspace answer `status`; OK clears it.
  void Fail(int64_t workspace_id, absl::Status status);
  // Later asks of any workspace answer `status`; OK clears it.
  void FailAll(absl::Status status);

  // The asks so far, in order: their workspace ids and resource types.
  std::vector<int64_t> Asked() const;
  std::vector<std::vector<std::string>> AskedTypes() const;
  int Asks() const;
  void ClearAsked();

  // A workspace that holds nothing answers an empty list.
  absl::StatusOr<std::vector<WorkspaceResource>> ListVisibleWorkspaceResources(
      const domainobj::keys::CallContext& ctx, int64_t workspace_id,
      const std::vector<std::string>& resource_types) override;

 private:
  void Add(int64_t workspace_id, WorkspaceResource resource);

  mutable std::mutex mu_;
  std::map<int64_t, std::vector<WorkspaceResource>> held_;
  std::map<int64_t, absl::Status> failures_;
  absl::Status fail_all_;
  std::vector<int64_t> asked_;
  std::vector<std::vector<std::string>> asked_types_;
};

}  // namespace vorn::integration::userresources::testing
