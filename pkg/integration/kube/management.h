// Access to the management cluster: connection settings from the `kube`
// settings, the typed and dynamic clients, and the ConfigMap informer; and
// typed clients of member clusters from a kubeconfig text.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>

#include "absl/status/statusor.h"
#include "pkg/kubeclient/client/clientset.h"
#include "pkg/kubeclient/client/config.h"
#include "pkg/kubeclient/client/dynamic_client.h"
#include "pkg/kubeclient/client/kube_informers.h"

namespace vorn::integration::kube {

inline constexpr std::chrono::minutes kInformerResyncTime{30};

struct KubeSettings {
  std::string kubeconfig;  // file path
  std::string master;      // overrides the kubeconfig's server
  // The longest a request other than a watch may take; zero: none.
  std::chrono::milliseconds request_timeout{0};
};

struct ManagementClients {
  kubeclient::Config rest_config;
  std::shared_ptr<kubeclient::Clientset> kubecli;
  std::shared_ptr<kubeclient::DynamicClient> dycli;
  // All namespaces, resync kInformerResyncTime, the ConfigMap informer
  // registered and started (not waited for).
  std::unique_ptr<kubeclient::KubeInformerFactory> kube_informer;
};

// With both settings empty the in-cluster configuration is used. Errors:
// "failed to create rest.Config, params: {<kubeconfig> <master>}: <cause>",
// "falied to create kubernetes client: <cause>",
// "failed to create kubernetes dynamic client: <cause>".
// informer_options lets tests drive the informers' clock.
absl::StatusOr<ManagementClients> NewManagementClients(const KubeSettings& settings, std::stop_token informer_stop,
                                                       kubeclient::InformerOptions informer_options = {});

// A member cluster's typed client from the kubeconfig text its platform hands
// out, its requests other than watches limited to request_timeout (zero:
// none). Errors: "failed to create rest.Config: <cause>",
// "falied to create kubernetes client: <cause>".
absl::StatusOr<std::shared_ptr<kubeclient::Clientset>> NewClientsetFromKubeconfig(
    std::string_view kubeconfig_text, std::chrono::milliseconds request_timeout = std::chrono::milliseconds(0));

}  // namespace vorn::integration::kube
