// What a caller may see: the workspaces it takes part in, and the member
// clusters and namespaces its grants reach. A caller who may see everything
// is answered from the container-management service, everyone else from the
// grants (and, for a cluster held whole, that cluster's own namespaces).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "core/v1alpha2/workspace/workspaces.pb.h"
#include "ombrix.io/api/wssdk/v1alpha1/types/interface.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/domainobj/access/grants.h"
#include "pkg/integration/kube/edge_unit_informer.h"
#include "quarn.io/api/v1alpha1/quarn_cluster.client.h"
#include "quarn.io/api/v1alpha1/quarn_core.client.h"

namespace vorn::portune::biz::workspace {

namespace workspacepb = ::vorn::io::api::core::v1alpha2::workspace;
using domainobj::keys::CallContext;
using domainobj::access::Grants;
using QuarnClusters = ::quarn::io::api::v1alpha1::ClusterClient;
using QuarnCore = ::quarn::io::api::v1alpha1::CoreClient;
using WorkspaceSDK = ::ombrix::api::wssdk::v1alpha1::types::Interface;

// The clusters of the workspace (every asked workspace for an id of 0 or
// less, a cluster once per workspace that holds it), however they are held,
// each marked when an edge unit references it. The whole of the
// container-management service's list for missing grants, or for an
// unrestricted caller that names no workspace.
absl::StatusOr<std::vector<workspacepb::ClusterInfo>> ListVisitorClusters(const CallContext& ctx,
                                                                          QuarnClusters& clusters,
                                                                          const integration::kube::EdgeUnitInformer& units,
                                                                          const Grants* grants,
                                                                          int64_t workspace_id);

// Every namespace of a cluster held whole (whatever namespaces are granted
// beside it), read from the container-management service; else the
// namespaces granted one by one. PermissionDenied "user resource not
// exists" when the grants do not hold the cluster. Everything, for those
// who see everything, as above.
absl::StatusOr<std::vector<std::string>> ListVisitorNamespaces(const CallContext& ctx, QuarnCore& core,
                                                               const std::string& cluster, const Grants* grants,
                                                               int64_t workspace_id);

// The caller's visible workspaces, named by the call's bearer token, in the
// SDK's order (ascending id).
absl::StatusOr<std::vector<workspacepb::WorkspaceInfo>> ListVisibleWorkspaces(const CallContext& ctx,
                                                                              WorkspaceSDK& sdk);

// The cluster with whether an edge unit references it.
absl::StatusOr<workspacepb::ClusterInfo> ConvToClusterInfo(const integration::kube::EdgeUnitInformer& units,
                                                           const std::string& cluster);

}  // namespace vorn::portune::biz::workspace
