/*
 * Opens the management cluster in two steps: the core clients come first, and their rest_config
 * then feeds the custom-resource client. Both sets of informers take their token from the stop
 * source of the one shared object that ends up holding all the clients. A failure at either step
 * returns that step's status and no cluster.
 */
#include "pkg/integration/kube/management_cluster.h"

#include "absl/strings/str_cat.h"

namespace vorn::integration::kube {

using kubeclient::Config;
using kubeclient::InformerOptions;

absl::StatusOr<CRDClients> NewCRDClients(const Config& rest_config, std::stop_token informer_stop,
                                         InformerOptions informer_options) {
  auto crdcli = ::vorn::api::crds::clientset::Clientset::NewForConfig(rest_config);
  if (!crdcli.ok()) {
    return absl::Status(crdcli.status().code(),
                        absl::StrCat("failed to create crd versioned client: ", crdcli.status().message()));
  }
  CRDClients out;
  out.crdcli = *crdcli;
  ::vorn::api::crds::informers::SharedInformerFactory::Options opts;
  opts.informer_options = std::move(informer_options);
  out.crd_informer =
      std::make_shared<::vorn::api::crds::informers::SharedInformerFactory>(out.crdcli, kInformerResyncTime, std::move(opts));
  // Asking for the informer registers it with the factory, so this comes before Start, which would
  // otherwise have no EdgeUnit informer to run.
  out.crd_informer->Core().V1beta1().EdgeUnits().Informer();
  out.crd_informer->Start(informer_stop);
  return out;
}

absl::StatusOr<std::shared_ptr<const ManagementCluster>> OpenManagementCluster(const KubeSettings& settings) {
  auto cluster = std::make_shared<ManagementCluster>();
  auto clients = NewManagementClients(settings, cluster->informer_stop.get_token());
  if (!clients.ok()) return clients.status();
  auto crds = NewCRDClients(clients->rest_config, cluster->informer_stop.get_token());
  if (!crds.ok()) return crds.status();
  cluster->clients = std::move(*clients);
  cluster->crds = std::move(*crds);
  return cluster;
}

}  // namespace vorn::integration::kube
