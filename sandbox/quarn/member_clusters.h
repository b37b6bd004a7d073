// The member clusters the stand-in manages: their records, and access to
// their objects in the sandbox Kubernetes API server, where each member
// cluster is served under "/clusters/<name>".
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <grpcpp/support/status.h>

#include "absl/status/statusor.h"
#include "pkg/kubeclient/client/dynamic_client.h"
#include "pkg/kubeclient/machinery/json.h"
#include "quarn.io/api/clusters/v1alpha1/cluster.pb.h"

namespace vorn::sandbox::quarn {

using kubeclient::Json;
using ClusterRecord = ::quarn::io::api::clusters::v1alpha1::Cluster;

// A Kubernetes resource of a member cluster.
struct KubeResource {
  std::string group;
  std::string version;
  std::string resource;
  bool namespaced = true;
  std::string kind;  // for objects made here
  std::string ApiVersion() const { return group.empty() ? version : group + "/" + version; }
};

class MemberClusters {
 public:
  // kube_url: "http://127.0.0.1:<port>" of the sandbox Kubernetes API server.
  explicit MemberClusters(std::string kube_url);

  // Adds or replaces a record; its name is the member cluster's.
  void Put(ClusterRecord record);
  std::optional<ClusterRecord> Get(const std::string& name) const;
  std::vector<ClusterRecord> List() const;

  const std::string& KubeURL() const { return kube_url_; }
  // A kubeconfig whose current context is the member cluster.
  std::string Kubeconfig(const std::string& name) const;

  // Object access; every call fails with NotFound for an unknown cluster.
  absl::StatusOr<Json> List(const std::string& cluster, const KubeResource& r, const std::string& ns,
                            const std::string& label_selector = "", const std::string& field_selector = "");
  absl::StatusOr<Json> Get(const std::string& cluster, const KubeResource& r, const std::string& ns,
                           const std::string& name);
  absl::StatusOr<Json> Create(const std::string& cluster, const KubeResource& r, const std::string& ns, Json body);
  absl::StatusOr<Json> Update(const std::string& cluster, const KubeResource& r, const std::string& ns, Json body,
                              bool status = false);
  // patch_type: a Kubernetes patch content type.
  absl::StatusOr<Json> Patch(const std::string& cluster, const KubeResource& r, const std::string& ns,
                             const std::string& name, std::string_view patch_type, const std::string& patch,
                             const std::vector<std::string>& subresources = {});
  absl::Status Delete(const std::string& cluster, const KubeResource& r, const std::string& ns, const std::string& name,
                      const std::string& propagation = "");

 private:
  absl::StatusOr<kubeclient::ResourceClient> Client(const std::string& cluster, const KubeResource& r,
                                                           const std::string& ns);

  const std::string kube_url_;
  mutable std::mutex mu_;
  std::map<std::string, ClusterRecord> records_;
  std::map<std::string, std::shared_ptr<kubeclient::DynamicClient>> clients_;
};

// The answer of a failed Kubernetes call as the container-management service
// gives it: the same code family and the server's message.
grpc::Status ToGrpcStatus(const absl::Status& status);

}  // namespace vorn::sandbox::quarn
