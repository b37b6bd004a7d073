// The first step of every node-task call: the edge unit the request names
// gives the member cluster, and the caller must reach that cluster. The
// workspace-scoped version checks the request's workspace (0 or below: any
// of the caller's); the other one any of the caller's workspaces, with
// administrators and platform roles passing, since its answers reach into
// the unit's cluster all the same.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/integration/kube/edge_unit_informer.h"
#include "pkg/integration/userresources/workspace_resources.h"

namespace vorn::portune::biz::nodetask {

class JobAccess {
 public:
  JobAccess(std::shared_ptr<const integration::kube::EdgeUnitInformer> edgeunits,
            std::shared_ptr<integration::userresources::VisibleWorkspaceResources> wscli, bool workspace_scoped)
      : edgeunits_(std::move(edgeunits)), wscli_(std::move(wscli)), workspace_scoped_(workspace_scoped) {}

  // The unit's member cluster. InvalidArgument for an empty name, NotFound
  // "the edgeunit <name> not found", Internal when the cache fails.
  absl::StatusOr<std::string> UnitCluster(const std::string& edgeunit) const;
  // PermissionDenied "cannot to access the <cluster> cluster in <id>
  // workspace", or Internal when the caller's resources cannot be read.
  absl::Status Check(const domainobj::keys::CallContext& ctx, int64_t workspace_id, const std::string& cluster) const;
  // Both, in that order.
  absl::StatusOr<std::string> CheckedCluster(const domainobj::keys::CallContext& ctx, const std::string& edgeunit,
                                             int64_t workspace_id) const;

 private:
  std::shared_ptr<const integration::kube::EdgeUnitInformer> edgeunits_;
  std::shared_ptr<integration::userresources::VisibleWorkspaceResources> wscli_;
  bool workspace_scoped_;
};

}  // namespace vorn::portune::biz::nodetask
