// ConfigMaps of the management cluster through its Kubernetes client.
#pragma once

#include <memory>

#include "pkg/integration/kube/clientset.h"
#include "pkg/portune/grpcgateway/middleware/authz/api_permission_store.h"

namespace vorn::portune::grpcgateway::middleware::authz {

// Implements ConfigMapReader over a shared Kubernetes clientset, so code that needs a ConfigMap's
// data asks by namespace and name without handling the client. A failed lookup comes back as a
// status in place of the map.
class KubeConfigMapReader final : public ConfigMapReader {
 public:
  explicit KubeConfigMapReader(std::shared_ptr<integration::kube::Clientset> kubecli) : kubecli_(std::move(kubecli)) {}
  absl::StatusOr<std::map<std::string, std::string>> GetConfigMapData(const std::string& ns,
                                                                      const std::string& name) override;

 private:
  std::shared_ptr<integration::kube::Clientset> kubecli_;
};

}  // namespace vorn::portune::grpcgateway::middleware::authz
