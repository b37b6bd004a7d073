/*
 * Fetches a member cluster's kubeconfig through the clusters API, and passes that fetch as a
 * source to the member-cluster clients to obtain a client set.
 */
#include "pkg/integration/quarn/kubeconfig_source.h"

#include "pkg/integration/quarn/call.h"
#include "pkg/integration/quarn/call_error.h"

namespace vorn::integration::quarn {

absl::StatusOr<std::string> ClusterKubeConfigSource::GetClusterKubeConfig(const std::string& cluster) {
  ::quarn::io::api::clusters::v1alpha1::GetClusterKubeConfigRequest req;
  req.set_cluster(cluster);
  ::quarn::io::api::clusters::v1alpha1::GetClusterKubeConfigResponse resp;
  // Built anew for each fetch from the stored call context.
  OutgoingCall call(ctx_);
  absl::Status st = cluster_client_.GetClusterKubeConfig(call.get(), req, &resp);
  if (!st.ok()) return CallError(st);
  return resp.kube_config_string();
}

absl::StatusOr<std::shared_ptr<kubeclient::Clientset>> GetClusterKubeClient(
    const domainobj::keys::CallContext& ctx, ::quarn::io::api::v1alpha1::ClusterClient& cluster_client,
    kube::MemberClusterClients& clients, const std::string& cluster) {
  // Lives on this stack frame, so it can be used only until this function returns.
  ClusterKubeConfigSource source(ctx, cluster_client);
  return clients.Get(source, cluster);
}

}  // namespace vorn::integration::quarn
