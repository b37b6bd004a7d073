// The management cluster as start-up opens it, and the cache of
// member-cluster clients built from the kubeconfig texts the
// container-management product hands out.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>

#include "absl/status/statusor.h"
#include "pkg/integration/kube/management.h"
#include "pkg/utils/cache/local_map.h"
#include "staging/src/vorn.io/api/crds/clientset/clientset.h"
#include "staging/src/vorn.io/api/crds/informers/factory.h"

namespace vorn::integration::kube {

inline constexpr std::chrono::minutes kDefaultLocalCacheEffectiveTime{10};

// The product's custom resources in the management cluster.
struct CRDClients {
  std::shared_ptr<const ::vorn::api::crds::clientset::Interface> crdcli;
  // Resync kInformerResyncTime, the v1beta1 EdgeUnit informer registered
  // and started (not waited for).
  std::shared_ptr<::vorn::api::crds::informers::SharedInformerFactory> crd_informer;
};

// Error: "failed to create crd versioned client: <cause>".
absl::StatusOr<CRDClients> NewCRDClients(const kubeclient::Config& rest_config, std::stop_token informer_stop,
                                         kubeclient::InformerOptions informer_options = {});

// What start-up opens of the management cluster and keeps for the life of
// the process; its informers run as long as it does.
struct ManagementCluster {
  std::stop_source informer_stop;  // never requested
  ManagementClients clients;
  CRDClients crds;
};

// Builds the clients and starts the ConfigMap and EdgeUnit informers (not
// waited for). Errors are those of NewManagementClients and NewCRDClients.
absl::StatusOr<std::shared_ptr<const ManagementCluster>> OpenManagementCluster(const KubeSettings& settings);

// A member cluster's kubeconfig document as the container-management
// product returns it.
class KubeConfigSource {
 public:
  virtual ~KubeConfigSource() = default;
  virtual absl::StatusOr<std::string> GetClusterKubeConfig(const std::string& cluster) = 0;
};

// Start-up makes one, with the management cluster's request limit, and hands
// it to the services that reach member clusters.
class MemberClusterClients {
 public:
  // The clients' requests other than watches are limited to request_timeout
  // (zero: none).
  explicit MemberClusterClients(
      utils::cache::Clock clock = [] { return std::chrono::steady_clock::now(); },
      std::chrono::milliseconds request_timeout = std::chrono::milliseconds(0))
      : cache_(std::move(clock)), request_timeout_(request_timeout) {}

  // From the cache, else loaded through `source` and kept for 10 minutes.
  // A failed load is not kept. Errors: "get cluster kube config failed:
  // <cause>", "failed to create rest.Config: <cause>", "falied to create
  // kubernetes client: <cause>".
  absl::StatusOr<std::shared_ptr<kubeclient::Clientset>> Get(KubeConfigSource& source, const std::string& cluster);

 private:
  utils::cache::LocalMap<absl::StatusOr<std::shared_ptr<kubeclient::Clientset>>> cache_;
  std::chrono::milliseconds request_timeout_;
};


}  // namespace vorn::integration::kube
