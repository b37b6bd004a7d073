#include "pkg/portune/authorization/kube_configmap_reader.h"

#include "pkg/kubeclient/client/config.h"

namespace vorn::portune::authorization {

std::shared_ptr<KubeConfigMapReader> KubeConfigMapReader::FromSettings(std::string kubeconfig, std::string master) {
  return std::make_shared<KubeConfigMapReader>(
      [kubeconfig = std::move(kubeconfig), master = std::move(master)]()
          -> absl::StatusOr<std::shared_ptr<kubeclient::Clientset>> {
        auto config = kubeclient::BuildConfigFromFlags(master, kubeconfig);
        if (!config.ok()) return config.status();
        return kubeclient::Clientset::NewForConfig(*config);
      });
}

absl::StatusOr<std::map<std::string, std::string>> KubeConfigMapReader::GetConfigMapData(const std::string& ns,
                                                                                         const std::string& name) {
  std::shared_ptr<kubeclient::Clientset> cli;
  {
    // Only the sync task reads; the lock covers the first connect, not the get.
    std::lock_guard lock(mu_);
    if (!kubecli_ && connect_) {
      auto made = connect_();
      if (!made.ok()) return made.status();
      kubecli_ = *made;
    }
    cli = kubecli_;
  }
  if (!cli) return absl::UnavailableError("no kubernetes client");
  // A reload must not hang the sync task on a peer that never answers.
  auto cm = cli->CoreV1().ConfigMaps(ns).Get(kubeclient::Context::WithTimeout(std::chrono::seconds(30)), name);
  if (!cm.ok()) return cm.status();
  return cm->data;
}

}  // namespace vorn::portune::authorization
