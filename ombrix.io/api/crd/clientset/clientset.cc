/*
 * Builds the scheme and the clients of the ombrix.io kinds by filling in the kubeclient templates.
 * The two group clients differ only in their type and group version, and the client set joins them
 * over one HTTP client.
 */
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
  // A static local is initialized once even when several threads make the first call, so callers
  // need no lock of their own.
  static const kube::Scheme scheme = [] {
    auto s = kube::NewClientSetScheme(AddToScheme);
    // LOG(FATAL) ends the process, so the dereference below is reached only when a scheme was
    // built.
    if (!s.ok()) LOG(FATAL) << "registering the ombrix.io kinds: " << s.status().message();
    return *std::move(s);
  }();
  return scheme;
}

absl::StatusOr<OmbrixV1alpha1Client> OmbrixV1alpha1Client::NewForConfigAndClient(
    const kube::Config& config, std::shared_ptr<kube::HttpClient> http) {
  return kube::NewGroupClient<OmbrixV1alpha1Client>(config, v1::SchemeGroupVersion, std::move(http));
}

absl::StatusOr<OmbrixV1alpha2Client> OmbrixV1alpha2Client::NewForConfigAndClient(
    const kube::Config& config, std::shared_ptr<kube::HttpClient> http) {
  return kube::NewGroupClient<OmbrixV1alpha2Client>(config, v2::SchemeGroupVersion, std::move(http));
}

absl::StatusOr<std::shared_ptr<Clientset>> Clientset::NewForConfig(const kube::Config& config) {
  // This path takes no HTTP client; a caller that wants to supply its own uses
  // NewForConfigAndClient.
  return kube::NewClientSetForConfig<Clientset>(config);
}

absl::StatusOr<std::shared_ptr<Clientset>> Clientset::NewForConfigAndClient(const kube::Config& config,
                                                                            std::shared_ptr<kube::HttpClient> http) {
  // The group clients are listed in the order of Clientset's constructor parameters, v1alpha1
  // first.
  return kube::NewClientSetForConfigAndClient<Clientset, OmbrixV1alpha1Client, OmbrixV1alpha2Client>(config,
                                                                                                     std::move(http));
}

}  // namespace ombrix::api::crd::clientset
