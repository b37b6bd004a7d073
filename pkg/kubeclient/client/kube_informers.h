// The informer factory of the Kubernetes kinds of Clientset.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "pkg/kubeclient/client/clientset.h"
#include "pkg/kubeclient/client/informer_factory.h"

namespace vorn::kubeclient::inline client {

class KubeInformerFactory {
 public:
  KubeInformerFactory(std::shared_ptr<Clientset> client, std::chrono::nanoseconds default_resync,
                      SharedInformerFactory::Options options = {})
      : client_(std::move(client)), factory_(default_resync, std::move(options)) {}

  KindInformer<ConfigMap> ConfigMaps() {
    return KindInformer<ConfigMap>(&factory_, [c = client_](const std::string& ns) { return c->CoreV1().ConfigMaps(ns); },
                                   factory_.options().namespace_);
  }
  KindInformer<Secret> Secrets() {
    return KindInformer<Secret>(&factory_, [c = client_](const std::string& ns) { return c->CoreV1().Secrets(ns); },
                                factory_.options().namespace_);
  }
  KindInformer<ValidatingWebhookConfiguration> ValidatingWebhookConfigurations() {
    return KindInformer<ValidatingWebhookConfiguration>(
        &factory_, [c = client_](const std::string&) { return c->AdmissionregistrationV1().ValidatingWebhookConfigurations(); });
  }
  KindInformer<MutatingWebhookConfiguration> MutatingWebhookConfigurations() {
    return KindInformer<MutatingWebhookConfiguration>(
        &factory_, [c = client_](const std::string&) { return c->AdmissionregistrationV1().MutatingWebhookConfigurations(); });
  }

  void Start(std::stop_token stop) { factory_.Start(stop); }
  std::map<std::type_index, bool> WaitForCacheSync(std::stop_token stop) { return factory_.WaitForCacheSync(stop); }
  void Shutdown() { factory_.Shutdown(); }
  SharedInformerFactory& factory() { return factory_; }

 private:
  std::shared_ptr<Clientset> client_;
  SharedInformerFactory factory_;
};

}  // namespace vorn::kubeclient::client
