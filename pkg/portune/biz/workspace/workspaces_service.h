// The Workspaces service: which workspaces, clusters and namespaces a caller
// may see. Every call reads the caller's grants and lets them filter the
// answer; none writes anything. `Messages` names one API version's
// messages. The grants are those of the call's workspace (the request's in
// the workspace-scoped version; those of the call's metadata in the other).
#pragma once

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "absl/status/status.h"
#include "google/protobuf/empty.pb.h"
#include "google/protobuf/repeated_ptr_field.h"
#include "pkg/domainobj/access/call_reach.h"
#include "pkg/integration/userresources/workspace_resources.h"
#include "pkg/portune/biz/workspace/visibility.h"
#include "pkg/ports/rpc_list.h"
#include "pkg/utils/protocopy/rebuild_as.h"

namespace vorn::portune::biz::workspace {

// Appends `items` to `out`, rebuilt field by field when `out` holds another
// version's message.
template <class Out, class In>
absl::Status AppendAs(const std::vector<In>& items, google::protobuf::RepeatedPtrField<Out>& out) {
  for (const In& item : items) {
    auto rebuilt = utils::protocopy::RebuildAs<Out>(item);
    if (!rebuilt.ok()) return rebuilt.status();
    *out.Add() = std::move(*rebuilt);
  }
  return absl::OkStatus();
}

struct WorkspacesServiceDeps {
  std::shared_ptr<integration::userresources::VisibleWorkspaceResources> wscli;
  std::shared_ptr<WorkspaceSDK> workspaces;
  std::shared_ptr<QuarnClusters> cluster_client;
  std::shared_ptr<QuarnCore> core_client;
  std::shared_ptr<const integration::kube::EdgeUnitInformer> edge_unit_informer;
};

template <class Messages>
class WorkspacesService {
 public:
  explicit WorkspacesService(WorkspacesServiceDeps deps) : deps_(std::move(deps)) {}

  absl::Status ListVisitorClusters(CallContext& ctx, const typename Messages::ClusterListRequest& req,
                                   typename Messages::ClusterListResponse& resp) {
    auto grants = domainobj::access::CallGrants(ctx, *deps_.wscli);
    if (!grants.ok()) return grants.status();
    auto clusters = workspace::ListVisitorClusters(ctx, *deps_.cluster_client, *deps_.edge_unit_informer, grants->get(),
                                                   domainobj::access::CallWorkspace(ctx));
    if (!clusters.ok()) return clusters.status();
    return AppendAs(*clusters, *resp.mutable_clusterinfos());
  }

  // The unscoped version reads the grants of the call's metadata, yet looks
  // the cluster up in the request's workspace all the same.
  absl::Status ListVisitorNamespaces(CallContext& ctx, const typename Messages::NamespaceListRequest& req,
                                     typename Messages::NamespaceListResponse& resp) {
    auto grants = domainobj::access::CallGrants(ctx, *deps_.wscli);
    if (!grants.ok()) return grants.status();
    auto names = workspace::ListVisitorNamespaces(ctx, *deps_.core_client, req.cluster(), grants->get(), req.workspaceid());
    if (!names.ok()) return names.status();
    for (auto& name : *names) resp.add_namespaces(std::move(name));
    return absl::OkStatus();
  }

  absl::Status ListVisibleWorkspaces(CallContext& ctx, const google::protobuf::Empty&,
                                     typename Messages::ListWorkspacesResponse& resp) {
    auto workspaces = workspace::ListVisibleWorkspaces(ctx, *deps_.workspaces);
    if (!workspaces.ok()) return workspaces.status();
    return AppendAs(*workspaces, *resp.mutable_items());
  }

  static auto Rpcs() {
    return std::tuple{ports::Rpc{"ListVisitorClusters", &WorkspacesService::ListVisitorClusters},
                      ports::Rpc{"ListVisitorNamespaces", &WorkspacesService::ListVisitorNamespaces},
                      ports::Rpc{"ListVisibleWorkspaces", &WorkspacesService::ListVisibleWorkspaces}};
  }

 private:
  WorkspacesServiceDeps deps_;
};

}  // namespace vorn::portune::biz::workspace
