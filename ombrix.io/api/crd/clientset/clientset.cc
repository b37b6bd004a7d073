#include "ombrix.io/api/crd/clientset/clientset.h"

#include "glog/logging.h"
#include "ombrix.io/api/crd/v1alpha1/register.h"
#include "ombrix.io/api/crd/v1alpha2/register.h"
#include "pkg/kubeclient/client/clientset.h"

namespace ombrix::api::crd::clientset {

absl::Status AddToScheme(kube::Scheme& scheme) {
  static const kube::SchemeBuilder local_scheme_builder{v1::AddToScheme, v2::AddToScheme};
  return local_scheme_builder.AddToScheme(scheme);
}

const kube::Scheme& Scheme() {
  static const kube::Scheme scheme = [] {
    kube::Scheme s;
    absl::Status st = s.AddMetaKinds({"", "v1"});
    if (st.ok()) st = s.AddUnversionedKinds();
    if (st.ok()) st = AddToScheme(s);
    if (!st.ok()) LOG(FATAL) << "registering the ombrix.io kinds: " << st.message();
    return s;
  }();
  return scheme;
}

absl::StatusOr<OmbrixV1alpha1Client> OmbrixV1alpha1Client::NewForConfigAndClient(
    const kube::Config& config, std::shared_ptr<kube::HttpClient> http) {
  auto rest = kube::NewGroupRESTClient(config, v1::SchemeGroupVersion.group, v1::SchemeGroupVersion.version,
                                       std::move(http));
  if (!rest.ok()) return rest.status();
  return OmbrixV1alpha1Client(std::move(*rest));
}

absl::StatusOr<OmbrixV1alpha2Client> OmbrixV1alpha2Client::NewForConfigAndClient(
    const kube::Config& config, std::shared_ptr<kube::HttpClient> http) {
  auto rest = kube::NewGroupRESTClient(config, v2::SchemeGroupVersion.group, v2::SchemeGroupVersion.version,
                                       std::move(http));
  if (!rest.ok()) return rest.status();
  return OmbrixV1alpha2Client(std::move(*rest));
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
  auto v1alpha1 = OmbrixV1alpha1Client::NewForConfigAndClient(*c, http);
  if (!v1alpha1.ok()) return v1alpha1.status();
  auto v1alpha2 = OmbrixV1alpha2Client::NewForConfigAndClient(*c, http);
  if (!v1alpha2.ok()) return v1alpha2.status();
  return std::make_shared<Clientset>(std::move(*v1alpha1), std::move(*v1alpha2));
}

}  // namespace ombrix::api::crd::clientset
