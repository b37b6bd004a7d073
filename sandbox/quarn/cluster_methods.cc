// The Cluster service: the member clusters' records and kubeconfigs.
#include "absl/strings/str_cat.h"
#include "pkg/kubeclient/machinery/labels.h"
#include "quarn.io/api/clusters/v1alpha1/cluster.pb.h"
#include "sandbox/quarn/list_query.h"
#include "sandbox/quarn/member_clusters.h"
#include "sandbox/quarn/methods.h"

namespace vorn::sandbox::quarn {

namespace cl = ::quarn::io::api::clusters::v1alpha1;

namespace {

// Words the message as Kubernetes does, with resource and group before the quoted name:
// clusters.cluster.quarn.io "edge-1" not found.
grpc::Status ClusterNotFound(const std::string& name) {
  return grpc::Status(grpc::StatusCode::NOT_FOUND, absl::StrCat("clusters.cluster.quarn.io \"", name, "\" not found"));
}

// Every filter that is set must pass, and an unset one (empty string or UNSPECIFIED) lets the
// cluster through. Both name and fuzzy_name match as substrings, so "edge" accepts "edge-1".
bool Matches(const cl::ListClustersRequest& req, const cl::Cluster& c, const kubeclient::Selector& selector) {
  const std::string& name = c.metadata().name();
  if (!req.name().empty() && name.find(req.name()) == std::string::npos) return false;
  if (!req.fuzzy_name().empty() && name.find(req.fuzzy_name()) == std::string::npos) return false;
  if (req.phase() != cl::CLUSTER_PHASE_UNSPECIFIED && c.status().phase() != req.phase()) return false;
  // A cluster may have several roles; having the requested one among them is enough.
  if (req.role() != cl::CLUSTER_ROLE_UNSPECIFIED &&
      std::find(c.spec().roles().begin(), c.spec().roles().end(), req.role()) == c.spec().roles().end()) {
    return false;
  }
  // Compared as a whole string, so "v1.28" does not match "v1.28.3".
  if (!req.kubernetes_version().empty() && c.status().kubernetesversion() != req.kubernetes_version()) return false;
  kubeclient::Labels labels(c.metadata().labels().begin(), c.metadata().labels().end());
  return selector.Matches(labels);
}

}  // namespace

void RegisterClusterMethods(MethodTable& t, MemberClusters& clusters) {
  t.Add<cl::ListClustersRequest, cl::ListClustersResponse>(
      "Cluster", "ListClusters",
      [&clusters](const CallContext&, const cl::ListClustersRequest& req, cl::ListClustersResponse& resp) {
        // Parsed once, before the listing, so that a malformed selector fails the call instead of
        // looking like an empty result.
        auto selector = kubeclient::Selector::Parse(req.label_selector());
        if (!selector.ok()) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, std::string(selector.status().message()));
        std::vector<cl::Cluster> matched;
        for (auto& c : clusters.List()) {
          if (Matches(req, c, *selector)) matched.push_back(std::move(c));
        }
        // Paging comes after filtering, so pages are cut from the matching clusters only. Page
        // also receives the response's pagination message.
        for (auto& c : Page(matched, req.page(), req.page_size(), resp.mutable_pagination())) *resp.add_items() = std::move(c);
        return grpc::Status::OK;
      });
  t.Add<cl::GetClusterRequest, cl::Cluster>(
      "Cluster", "GetCluster", [&clusters](const CallContext&, const cl::GetClusterRequest& req, cl::Cluster& resp) {
        auto c = clusters.Get(req.name());
        if (!c) return ClusterNotFound(req.name());
        resp = std::move(*c);
        return grpc::Status::OK;
      });
  t.Add<cl::GetClusterKubeConfigRequest, cl::GetClusterKubeConfigResponse>(
      "Cluster", "GetClusterKubeConfig",
      [&clusters](const CallContext&, const cl::GetClusterKubeConfigRequest& req, cl::GetClusterKubeConfigResponse& resp) {
        // Checked first so that an unknown cluster answers NOT_FOUND and Kubeconfig is asked only
        // for a name that was just found.
        if (!clusters.Get(req.cluster())) return ClusterNotFound(req.cluster());
        resp.set_kube_config_string(clusters.Kubeconfig(req.cluster()));
        return grpc::Status::OK;
      });
}

}  // namespace vorn::sandbox::quarn
