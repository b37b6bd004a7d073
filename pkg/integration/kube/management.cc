/*
 * Builds Kubernetes clients from connection settings or from a kubeconfig text. For the management
 * cluster it makes a typed client, a dynamic client and a started ConfigMap informer from one
 * config; for other clusters it makes just a typed client. Each failing step returns at once with
 * its own message prefix and the cause's status code.
 */
#include "pkg/integration/kube/management.h"

#include "absl/strings/str_cat.h"

namespace vorn::integration::kube {

using kubeclient::BuildConfigFromFlags;
using kubeclient::Clientset;
using kubeclient::ConfigFromKubeconfig;
using kubeclient::DynamicClient;
using kubeclient::InformerOptions;
using kubeclient::KubeInformerFactory;
using kubeclient::SharedInformerFactory;

// The token given here ends the informers, so the caller must keep its stop source for as long as
// they should run. Nothing is started until both clients exist, so an error return leaves no
// informer running.
absl::StatusOr<ManagementClients> NewManagementClients(const KubeSettings& settings, std::stop_token informer_stop,
                                                       InformerOptions informer_options) {
  ManagementClients out;
  auto cfg = BuildConfigFromFlags(settings.master, settings.kubeconfig);
  if (!cfg.ok()) {
    return absl::Status(cfg.status().code(), absl::StrCat("failed to create rest.Config, params: {", settings.kubeconfig, " ",
                                                          settings.master, "}: ", cfg.status().message()));
  }
  out.rest_config = *cfg;
  // Must be set before the clients are created, as both are built from this config.
  out.rest_config.timeout = settings.request_timeout;
  auto kubecli = Clientset::NewForConfig(out.rest_config);
  if (!kubecli.ok()) {
    return absl::Status(kubecli.status().code(), absl::StrCat("falied to create kubernetes client: ", kubecli.status().message()));
  }
  out.kubecli = *kubecli;
  auto dycli = DynamicClient::NewForConfig(out.rest_config);
  if (!dycli.ok()) {
    return absl::Status(dycli.status().code(),
                        absl::StrCat("failed to create kubernetes dynamic client: ", dycli.status().message()));
  }
  out.dycli = *dycli;
  SharedInformerFactory::Options opts;
  opts.informer_options = std::move(informer_options);
  out.kube_informer = std::make_unique<KubeInformerFactory>(out.kubecli, kInformerResyncTime, std::move(opts));
  // Registers the ConfigMap informer, so it has to precede Start. Start does not wait for the
  // first list, and callers that need a filled cache must wait for the sync themselves.
  out.kube_informer->ConfigMaps().Informer();
  out.kube_informer->Start(informer_stop);
  return out;
}

// Takes the kubeconfig document itself, not a path to it.
absl::StatusOr<std::shared_ptr<Clientset>> NewClientsetFromKubeconfig(std::string_view kubeconfig_text,
                                                                      std::chrono::milliseconds request_timeout) {
  auto cfg = ConfigFromKubeconfig(kubeconfig_text);
  if (!cfg.ok()) return absl::Status(cfg.status().code(), absl::StrCat("failed to create rest.Config: ", cfg.status().message()));
  // Replaces the timeout of the parsed config before the client is built from it.
  cfg->timeout = request_timeout;
  auto cs = Clientset::NewForConfig(*cfg);
  if (!cs.ok()) {
    return absl::Status(cs.status().code(), absl::StrCat("falied to create kubernetes client: ", cs.status().message()));
  }
  return cs;
}

}  // namespace vorn::integration::kube
