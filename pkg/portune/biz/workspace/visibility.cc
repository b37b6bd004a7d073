/*
 * Answers what a caller may see, choosing for each question between the container-management
 * service and the caller's grants. SeesEverything() makes that choice first; only callers who fail
 * it have their grants searched. Cluster names from either source then pass through
 * ConvToClusterInfo(), which adds the edge-unit mark. Visible workspaces take a separate path that
 * depends on the call's token and not on grants. Upstream failures end the call with Internal.
 */
#include "pkg/portune/biz/workspace/visibility.h"

#include <limits>
#include <optional>

#include "absl/strings/str_cat.h"
#include "pkg/domainobj/access/decision.h"
#include "pkg/domainobj/keys/metadata_readers.h"
#include "pkg/integration/ombrix/authorization_context.h"
#include "pkg/integration/ombrix/sdk_context.h"
#include "pkg/integration/quarn/call.h"
#include "pkg/integration/quarn/call_error.h"
#include "quarn.io/api/clusters/v1alpha1/cluster.pb.h"
#include "quarn.io/api/core/v1alpha1/namespace.pb.h"

namespace vorn::portune::biz::workspace {
namespace {

namespace clusterpb = ::quarn::io::api::clusters::v1alpha1;
namespace corepb = ::quarn::io::api::core::v1alpha1;

// One page holding everything.
constexpr int32_t kWholeListPage = -1;
// Sent together with page -1 by both list calls, which therefore read one response and have no
// paging loop.
constexpr int32_t kWholeListPageSize = std::numeric_limits<int32_t>::max();

// Null grants mean full sight, so a caller must never pass null to say that nothing was granted.
// The null test has to come first because the second operand dereferences the pointer.
bool SeesEverything(const Grants* grants, int64_t workspace_id) {
  return grants == nullptr || domainobj::access::SeesEveryCluster(*grants, workspace_id);
}

absl::StatusOr<std::vector<std::string>> AllClusters(const CallContext& ctx, QuarnClusters& clusters) {
  clusterpb::ListClustersRequest req;
  req.set_page(kWholeListPage);
  req.set_page_size(kWholeListPageSize);
  clusterpb::ListClustersResponse resp;
  integration::quarn::OutgoingCall call(ctx);
  if (absl::Status st = clusters.ListClusters(call.get(), req, &resp); !st.ok()) {
    // The upstream code survives only in the text: Unavailable with "down" becomes Internal with
    // "failed to list clusters, err: rpc error: code = Unavailable desc = down".
    return absl::InternalError(absl::StrCat("failed to list clusters, err: ", integration::quarn::CallText(st)));
  }
  std::vector<std::string> names;
  names.reserve(resp.items_size());
  for (const auto& c : resp.items()) names.push_back(c.metadata().name());
  return names;
}

absl::StatusOr<std::vector<std::string>> AllNamespaces(const CallContext& ctx, QuarnCore& core,
                                                       const std::string& cluster) {
  corepb::ListClusterNamespacesRequest req;
  req.set_cluster(cluster);
  req.set_page(kWholeListPage);
  req.set_page_size(kWholeListPageSize);
  corepb::ListClusterNamespacesResponse resp;
  integration::quarn::OutgoingCall call(ctx);
  if (absl::Status st = core.ListClusterNamespaces(call.get(), req, &resp); !st.ok()) {
    // As with clusters, the caller gets Internal even when the upstream answer was NotFound; the
    // real code can be read only in the message.
    return absl::InternalError(
        absl::StrCat("failed to list cluster namespaces, err: ", integration::quarn::CallText(st)));
  }
  std::vector<std::string> names;
  names.reserve(resp.items_size());
  for (const auto& ns : resp.items()) names.push_back(ns.metadata().name());
  return names;
}

}  // namespace

absl::StatusOr<workspacepb::ClusterInfo> ConvToClusterInfo(const integration::kube::EdgeUnitInformer& units,
                                                           const std::string& cluster) {
  auto unit = units.GetByCluster(cluster);
  // A cluster without an edge unit is not an error: the lookup succeeds with a null pointer, which
  // becomes false below. An error arises, for example, when two units reference the same cluster.
  if (!unit.ok()) {
    return absl::InternalError(
        absl::StrCat("failed to list edgeunit with cluster ", cluster, ": ", unit.status().message()));
  }
  workspacepb::ClusterInfo info;
  info.set_name(cluster);
  info.set_edgeunitinstalled(*unit != nullptr);
  return info;
}

absl::StatusOr<std::vector<workspacepb::ClusterInfo>> ListVisitorClusters(const CallContext& ctx,
                                                                          QuarnClusters& clusters,
                                                                          const integration::kube::EdgeUnitInformer& units,
                                                                          const Grants* grants,
                                                                          int64_t workspace_id) {
  std::vector<std::string> names;
  if (SeesEverything(grants, workspace_id)) {
    auto all = AllClusters(ctx, clusters);
    if (!all.ok()) return all.status();
    names = std::move(*all);
  } else {
    // Grants can't be null in this branch, since SeesEverything() has already accepted that case.
    // A name may appear more than once, and repeats are kept.
    names = domainobj::access::HeldClusters(*grants, workspace_id);
  }
  std::vector<workspacepb::ClusterInfo> infos;
  infos.reserve(names.size());
  // One failed lookup discards the infos gathered so far, so the result is either complete or an
  // error.
  for (const auto& name : names) {
    auto info = ConvToClusterInfo(units, name);
    if (!info.ok()) return info.status();
    infos.push_back(std::move(*info));
  }
  return infos;
}

absl::StatusOr<std::vector<std::string>> ListVisitorNamespaces(const CallContext& ctx, QuarnCore& core,
                                                               const std::string& cluster, const Grants* grants,
                                                               int64_t workspace_id) {
  if (SeesEverything(grants, workspace_id)) return AllNamespaces(ctx, core, cluster);
  // An empty optional means the cluster is not held at all, which is refused. A filter that shows
  // all means it is held whole, so its namespaces must be read from the cluster because the grants
  // don't list them.
  const std::optional<domainobj::access::ListFilter> held =
      domainobj::access::ListFilter::HeldBy(*grants, workspace_id, cluster);
  if (!held) return absl::PermissionDeniedError("user resource not exists");
  if (held->ShowsAll()) return AllNamespaces(ctx, core, cluster);
  return std::vector<std::string>(held->Namespaces().begin(), held->Namespaces().end());
}

absl::StatusOr<std::vector<workspacepb::WorkspaceInfo>> ListVisibleWorkspaces(const CallContext& ctx,
                                                                              WorkspaceSDK& sdk) {
  // The token is read from the incoming call and placed in the context before the SDK context is
  // built from it, so the SDK answers for this caller.
  const CallContext caller =
      integration::ombrix::ContextWithAuthorization(ctx, domainobj::keys::GetAuthorizationToken(ctx));
  auto found = sdk.ListVisibleWorkspaces(integration::ombrix::SDKContext(caller));
  if (!found.ok()) {
    return absl::InternalError(absl::StrCat("failed to list visible workspace, err: ", found.status().message()));
  }
  std::vector<workspacepb::WorkspaceInfo> infos;
  infos.reserve(found->size());
  for (const auto& ws : *found) {
    workspacepb::WorkspaceInfo info;
    info.set_id(static_cast<int32_t>(ws.workspace_id));
    info.set_alias(ws.alias);
    infos.push_back(std::move(info));
  }
  return infos;
}

}  // namespace vorn::portune::biz::workspace
