// What portune's start-up opened, in one record: written once before any
// module starts, then only read. Services take the parts they need when
// they are built.
#pragma once

#include <memory>
#include <string>

#include "ombrix.io/api/auditsdk/v1alpha1/types/types.h"
#include "ombrix.io/api/wssdk/v1alpha1/types/interface.h"
#include "pkg/domainobj/authn/token_verifier.h"
#include "pkg/integration/dynamicproperties/dynamic_properties.h"
#include "pkg/integration/kube/edge_unit_informer.h"
#include "pkg/integration/kube/management_cluster.h"
#include "pkg/integration/kube/member_cluster_clients.h"
#include "pkg/integration/kube/management.h"
#include "pkg/integration/ombrix/version.h"
#include "pkg/integration/quarn/client.h"
#include "staging/src/vorn.io/api/crds/clientset/clientset.h"
#include "staging/src/vorn.io/api/crds/informers/factory.h"

namespace vorn::integration::platform {

struct Integrations {
  // The product namespace of the management cluster.
  std::string namespace_name;
  // Typed and dynamic clients of the management cluster, ConfigMap informer.
  std::shared_ptr<const kube::ManagementClients> kube;
  // The product's custom resources and their informers.
  std::shared_ptr<const ::vorn::api::crds::clientset::Interface> crdcli;
  std::shared_ptr<::vorn::api::crds::informers::SharedInformerFactory> crd_informer;
  std::shared_ptr<const kube::EdgeUnitInformer> edge_units;
  // Member-cluster clients, cached with the management cluster's request limit.
  std::shared_ptr<kube::MemberClusterClients> member_clients = std::make_shared<kube::MemberClusterClients>();
  std::shared_ptr<const dynamicproperties::Reader> dynamic_properties;
  std::shared_ptr<::ombrix::api::wssdk::v1alpha1::types::Interface> ws_sdk;
  std::shared_ptr<::ombrix::api::auditsdk::v1alpha1::types::AuditInterface> audit_sdk;
  // Checks callers' bearer tokens; the SDKs and the authorization share it.
  std::shared_ptr<const domainobj::authn::TokenVerifier> token_verifier;
  std::shared_ptr<const quarn::Client> quarn;
  // The product version; the batch services refresh it as they are built.
  std::shared_ptr<ombrix::VornVersion> vorn_version = std::make_shared<ombrix::VornVersion>();
};

}  // namespace vorn::integration::platform
