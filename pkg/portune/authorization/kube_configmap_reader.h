// ConfigMaps of the management cluster through its Kubernetes client, made
// on first use (so a cluster that is not reachable yet only delays the
// permission table).
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "pkg/kubeclient/client/clientset.h"
#include "pkg/portune/authorization/api_permission_store.h"

namespace vorn::portune::authorization {

class KubeConfigMapReader final : public ConfigMapReader {
 public:
  using Connect = std::function<absl::StatusOr<std::shared_ptr<kubeclient::Clientset>>()>;
  explicit KubeConfigMapReader(std::shared_ptr<kubeclient::Clientset> kubecli) : kubecli_(std::move(kubecli)) {}
  explicit KubeConfigMapReader(Connect connect) : connect_(std::move(connect)) {}
  // From the `kube` settings: a kubeconfig file and a master URL, both empty
  // for the in-cluster configuration.
  static std::shared_ptr<KubeConfigMapReader> FromSettings(std::string kubeconfig, std::string master);

  absl::StatusOr<std::map<std::string, std::string>> GetConfigMapData(const std::string& ns,
                                                                      const std::string& name) override;

 private:
  std::mutex mu_;
  Connect connect_;
  std::shared_ptr<kubeclient::Clientset> kubecli_;
};

}  // namespace vorn::portune::authorization
