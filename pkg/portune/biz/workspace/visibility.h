// What a caller may see: the workspaces it takes part in, and the member
// clusters and namespaces its access model reaches. A caller who may see
// everything is answered from the container-management service, everyone
// else from the access model alone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "core/v1alpha2/workspace/workspaces.pb.h"
#include "ombrix.io/api/wssdk/v1alpha1/types/interface.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/domainobj/users/user_resources.h"
#include "pkg/integration/kube/edge_unit_informer.h"
#include "quarn.io/api/v1alpha1/quarn_cluster.client.h"
#include "quarn.io/api/v1alpha1/quarn_core.client.h"

namespace vorn::portune::biz::workspace {

namespace workspacepb = ::vorn::io::api::core::v1alpha2::workspace;
using domainobj::keys::CallContext;
using domainobj::users::UserResources;
using QuarnClusters = ::quarn::io::api::v1alpha1::ClusterClient;
using QuarnCore = ::quarn::io::api::v1alpha1::CoreClient;
using WorkspaceSDK = ::ombrix::api::wssdk::v1alpha1::types::Interface;

// The clusters of the workspace (every workspace of the model for an id of 0
// or less, a cluster once per workspace that holds it), each marked when an
// edge unit references it. The whole of the container-management service's
// list for a missing model, or for a platform role that names no workspace.
absl::StatusOr<std::vector<workspacepb::ClusterInfo>> ListVisitorClusters(const CallContext& ctx,
                                                                          QuarnClusters& clusters,
                                                                          const integration::kube::EdgeUnitInformer& units,
                                                                          const UserResources* model,
                                                                          int64_t workspace_id);

// The namespaces granted one by one in the cluster (none for a cluster
// granted whole); PermissionDenied "user resource not exists" when the
// model does not reach the cluster. Everything as above.
absl::StatusOr<std::vector<std::string>> ListVisitorNamespaces(const CallContext& ctx, QuarnCore& core,
                                                               const std::string& cluster, const UserResources* model,
                                                               int64_t workspace_id);

// The caller's visible workspaces, named by the call's bearer token, in the
// SDK's order (ascending id).
absl::StatusOr<std::vector<workspacepb::WorkspaceInfo>> ListVisibleWorkspaces(const CallContext& ctx,
                                                                              WorkspaceSDK& sdk);

// The cluster with whether an edge unit references it.
absl::StatusOr<workspacepb::ClusterInfo> ConvToClusterInfo(const integration::kube::EdgeUnitInformer& units,
                                                           const std::string& cluster);

}  // namespace vorn::portune::biz::workspace
