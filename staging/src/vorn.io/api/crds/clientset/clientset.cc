#include "staging/src/vorn.io/api/crds/clientset/clientset.h"

#include "glog/logging.h"
#include "pkg/kubeclient/client/clientset.h"
#include "staging/src/vorn.io/api/crds/batch/v1alpha1/register.h"
#include "staging/src/vorn.io/api/crds/core/v1alpha1/register.h"
#include "staging/src/vorn.io/api/crds/core/v1beta1/register.h"

namespace vorn::api::crds::clientset {

absl::Status AddToScheme(kube::Scheme& scheme) {
  static const kube::SchemeBuilder builder{batch::v1alpha1::AddToScheme, core::v1alpha1::AddToScheme,
                                                 core::v1beta1::AddToScheme};
  return builder.AddToScheme(scheme);
}

const kube::Scheme& Scheme() {
  static const kube::Scheme scheme = [] {
    kube::Scheme s;
    absl::Status st = s.AddMetaKinds({"", "v1"});
    if (st.ok()) st = s.AddUnversionedKinds();
    if (st.ok()) st = AddToScheme(s);
    if (!st.ok()) LOG(FATAL) << "registering the product's kinds: " << st.message();
    return s;
  }();
  return scheme;
}

absl::StatusOr<BatchV1alpha1Client> BatchV1alpha1Client::NewForConfigAndClient(const kube::Config& config,
                                                                               std::shared_ptr<kube::HttpClient> http) {
  auto rest = kube::NewGroupRESTClient(config, batch::v1alpha1::SchemeGroupVersion.group,
                                       batch::v1alpha1::SchemeGroupVersion.version, std::move(http));
  if (!rest.ok()) return rest.status();
  return BatchV1alpha1Client(std::move(*rest));
}

absl::StatusOr<CoreV1alpha1Client> CoreV1alpha1Client::NewForConfigAndClient(const kube::Config& config,
                                                                             std::shared_ptr<kube::HttpClient> http) {
  auto rest = kube::NewGroupRESTClient(config, core::v1alpha1::SchemeGroupVersion.group,
                                       core::v1alpha1::SchemeGroupVersion.version, std::move(http));
  if (!rest.ok()) return rest.status();
  return CoreV1alpha1Client(std::move(*rest));
}

absl::StatusOr<CoreV1beta1Client> CoreV1beta1Client::NewForConfigAndClient(const kube::Config& config,
                                                                           std::shared_ptr<kube::HttpClient> http) {
  auto rest = kube::NewGroupRESTClient(config, core::v1beta1::SchemeGroupVersion.group,
                                       core::v1beta1::SchemeGroupVersion.version, std::move(http));
  if (!rest.ok()) return rest.status();
  return CoreV1beta1Client(std::move(*rest));
}

absl::StatusOr<std::shared_ptr<Clientset>> Clientset::NewForConfig(const kube::Config& config) {
  kube::Config c = config;
  if (c.user_agent.empty()) c.user_agent = kube::DefaultUserAgent();
  auto http = kube::NewHttpClientForConfig(c);
  if (!http.ok()) return http.status();
  return NewForConfigAndClient(c, std::move(*http));
}

absl::StatusOr<std::shared_ptr<Clientset>> Clientset::NewForConfigAndClient(const kube::Config& config,
                                                                            std::shared_ptr<kube::HttpClient> http) {
  auto c = kube::ClientSetConfig(config);
  if (!c.ok()) return c.status();
  auto batch = BatchV1alpha1Client::NewForConfigAndClient(*c, http);
  if (!batch.ok()) return batch.status();
  auto core_v1alpha1 = CoreV1alpha1Client::NewForConfigAndClient(*c, http);
  if (!core_v1alpha1.ok()) return core_v1alpha1.status();
  auto core_v1beta1 = CoreV1beta1Client::NewForConfigAndClient(*c, http);
  if (!core_v1beta1.ok()) return core_v1beta1.status();
  return std::make_shared<Clientset>(std::move(*batch), std::move(*core_v1alpha1), std::move(*core_v1beta1));
}

}  // namespace vorn::api::crds::clientset
