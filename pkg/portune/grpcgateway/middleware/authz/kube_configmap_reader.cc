#include "pkg/portune/grpcgateway/middleware/authz/kube_configmap_reader.h"

namespace vorn::portune::grpcgateway::middleware::authz {

absl::StatusOr<std::map<std::string, std::string>> KubeConfigMapReader::GetConfigMapData(const std::string& ns,
                                                                                         const std::string& name) {
  // A reload must not hang the sync task on a peer that never answers.
  auto cm = kubecli_->CoreV1().ConfigMaps(ns).Get(integration::kube::Context::WithTimeout(std::chrono::seconds(30)),
                                                  name);
  if (!cm.ok()) return cm.status();
  return cm->data;
}

}  // namespace vorn::portune::grpcgateway::middleware::authz
