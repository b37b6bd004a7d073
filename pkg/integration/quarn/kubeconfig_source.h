// Member-cluster clients from the kubeconfig the container-management
// product hands out, through a cache of such clients.
#pragma once

#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/integration/kube/member_cluster_clients.h"
#include "quarn.io/api/v1alpha1/quarn_cluster.client.h"

namespace vorn::integration::quarn {

// Asks with the caller's context; a failure keeps its code, its text is
// "rpc error: code = <Name> desc = <message>".
class ClusterKubeConfigSource final : public kube::KubeConfigSource {
 public:
  ClusterKubeConfigSource(const domainobj::keys::CallContext& ctx,
                          ::quarn::io::api::v1alpha1::ClusterClient& cluster_client)
      : ctx_(ctx), cluster_client_(cluster_client) {}
  absl::StatusOr<std::string> GetClusterKubeConfig(const std::string& cluster) override;

 private:
  const domainobj::keys::CallContext& ctx_;
  ::quarn::io::api::v1alpha1::ClusterClient& cluster_client_;
};

// The member cluster's typed client, cached in `clients` for 10 minutes;
// errors as kube::MemberClusterClients::Get gives them.
absl::StatusOr<std::shared_ptr<kubeclient::Clientset>> GetClusterKubeClient(
    const domainobj::keys::CallContext& ctx, ::quarn::io::api::v1alpha1::ClusterClient& cluster_client,
    kube::MemberClusterClients& clients, const std::string& cluster);

}  // namespace vorn::integration::quarn
