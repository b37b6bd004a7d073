/*
 * Connects the three group-versions of the product to the generic client templates. AddToScheme
 * collects their registrations, and Scheme() runs it once to build the registry shared by the
 * process. Each group client is made from its package's SchemeGroupVersion, and Clientset combines
 * the three over one HTTP client.
 */
#include "staging/src/vorn.io/api/crds/clientset/clientset.h"

#include "glog/logging.h"
#include "pkg/kubeclient/client/clientset.h"
#include "staging/src/vorn.io/api/crds/batch/v1alpha1/register.h"
#include "staging/src/vorn.io/api/crds/core/v1alpha1/register.h"
#include "staging/src/vorn.io/api/crds/core/v1beta1/register.h"

namespace vorn::api::crds::clientset {

absl::Status AddToScheme(kube::Scheme& scheme) {
  // Built on the first call and reused for every scheme passed in. A new group-version has to be
  // listed here, or Scheme() will not know its kinds.
  static const kube::SchemeBuilder builder{batch::v1alpha1::AddToScheme, core::v1alpha1::AddToScheme,
                                                 core::v1beta1::AddToScheme};
  return builder.AddToScheme(scheme);
}

const kube::Scheme& Scheme() {
  // The lambda runs once, on the first call, and C++ makes concurrent first callers wait for it. A
  // failed registration ends the process, so callers get a reference and have no error to handle.
  static const kube::Scheme scheme = [] {
    auto s = kube::NewClientSetScheme(AddToScheme);
    if (!s.ok()) LOG(FATAL) << "registering the product's kinds: " << s.status().message();
    return *std::move(s);
  }();
  return scheme;
}

absl::StatusOr<BatchV1alpha1Client> BatchV1alpha1Client::NewForConfigAndClient(const kube::Config& config,
                                                                               std::shared_ptr<kube::HttpClient> http) {
  return kube::NewGroupClient<BatchV1alpha1Client>(config, batch::v1alpha1::SchemeGroupVersion, std::move(http));
}

absl::StatusOr<CoreV1alpha1Client> CoreV1alpha1Client::NewForConfigAndClient(const kube::Config& config,
                                                                             std::shared_ptr<kube::HttpClient> http) {
  return kube::NewGroupClient<CoreV1alpha1Client>(config, core::v1alpha1::SchemeGroupVersion, std::move(http));
}

absl::StatusOr<CoreV1beta1Client> CoreV1beta1Client::NewForConfigAndClient(const kube::Config& config,
                                                                           std::shared_ptr<kube::HttpClient> http) {
  return kube::NewGroupClient<CoreV1beta1Client>(config, core::v1beta1::SchemeGroupVersion, std::move(http));
}

absl::StatusOr<std::shared_ptr<Clientset>> Clientset::NewForConfig(const kube::Config& config) {
  return kube::NewClientSetForConfig<Clientset>(config);
}

absl::StatusOr<std::shared_ptr<Clientset>> Clientset::NewForConfigAndClient(const kube::Config& config,
                                                                            std::shared_ptr<kube::HttpClient> http) {
  // The group clients are named in the order of the Clientset constructor's parameters; a further
  // group has to be added in both places.
  return kube::NewClientSetForConfigAndClient<Clientset, BatchV1alpha1Client, CoreV1alpha1Client, CoreV1beta1Client>(
      config, std::move(http));
}

}  // namespace vorn::api::crds::clientset
