// The informer factory of the Kubernetes kinds of Clientset.
#pragma once

#include "pkg/kubeclient/client/clientset.h"
#include "pkg/kubeclient/client/informer_factory.h"
#include "pkg/kubeclient/client/typed_informer_factory.h"

namespace vorn::kubeclient::inline client {

// The accessors hand out a KindInformer, which makes no informer on construction. The first
// Informer() or Lister() call on it does, under the factory's lock, so make that call before Start
// for the kind to be run; a kind first used later needs another Start.
class KubeInformerFactory : public TypedInformerFactory<Clientset, ConfigMap, Secret, ValidatingWebhookConfiguration,
                                                       MutatingWebhookConfiguration> {
 public:
  using TypedInformerFactory::TypedInformerFactory;
  using TypedInformerFactory::factory;
  using TypedInformerFactory::Shutdown;

  KindInformer<ConfigMap> ConfigMaps() { return Kind<ConfigMap>(); }
  KindInformer<Secret> Secrets() { return Kind<Secret>(); }
  KindInformer<ValidatingWebhookConfiguration> ValidatingWebhookConfigurations() {
    return Kind<ValidatingWebhookConfiguration>();
  }
  KindInformer<MutatingWebhookConfiguration> MutatingWebhookConfigurations() {
    return Kind<MutatingWebhookConfiguration>();
  }
};

}  // namespace vorn::kubeclient::client
