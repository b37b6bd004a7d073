// The management cluster as start-up opens it: its clients, the product's
// custom resources and their informers.
#pragma once

#include <memory>
#include <stop_token>

#include "absl/status/statusor.h"
#include "pkg/integration/kube/management.h"
#include "staging/src/vorn.io/api/crds/clientset/clientset.h"
#include "staging/src/vorn.io/api/crds/informers/factory.h"

namespace vorn::integration::kube {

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

}  // namespace vorn::integration::kube
