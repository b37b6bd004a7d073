/*
 * Builds the typed client set from settings. NewForConfig makes one HTTP client and hands it to
 * NewForConfigAndClient, which completes the settings through ClientSetConfig and opens one REST
 * client per API group. Both groups share that HTTP client and the same settings, including any
 * limiter, so their requests draw on one budget.
 */
#include "pkg/kubeclient/client/clientset.h"

namespace vorn::kubeclient::inline client {

absl::StatusOr<Config> ClientSetConfig(const Config& config) {
  Config c = config;
  if (c.user_agent.empty()) c.user_agent = DefaultUserAgent();
  // A limiter already set wins and burst goes unchecked; with qps 0 none is made here. With qps 20
  // and burst 0 the call fails.
  if (!c.rate_limiter && c.qps > 0) {
    if (c.burst <= 0) {
      return absl::InvalidArgumentError(
          "burst is required to be greater than 0 when RateLimiter is not set and QPS is set to greater than 0");
    }
    c.rate_limiter = std::make_shared<TokenBucketRateLimiter>(c.qps, c.burst, c.clock ? c.clock : RealClock());
  }
  return c;
}

absl::StatusOr<std::shared_ptr<HttpClient>> NewHttpClientForConfig(const Config& config) {
  return HttpClient::Create(config);
}

absl::StatusOr<std::shared_ptr<RESTClient>> NewGroupRESTClient(const Config& config, std::string_view group,
                                                              std::string_view version, std::shared_ptr<HttpClient> http) {
  Config c = config;
  c.api_path = group.empty() ? "/api" : "/apis";
  if (c.user_agent.empty()) c.user_agent = DefaultUserAgent();
  return RESTClient::Create(c, c.api_path, GroupVersion{std::string(group), std::string(version)}, std::move(http));
}

absl::StatusOr<Scheme> NewClientSetScheme(absl::Status (*add_to_scheme)(Scheme&)) {
  Scheme s;
  absl::Status st = s.AddMetaKinds({"", "v1"});
  if (st.ok()) st = s.AddUnversionedKinds();
  if (st.ok()) st = add_to_scheme(s);
  if (!st.ok()) return st;
  return s;
}

absl::StatusOr<std::shared_ptr<Clientset>> Clientset::NewForConfig(const Config& config) {
  return NewClientSetForConfig<Clientset>(config);
}

absl::StatusOr<std::shared_ptr<Clientset>> Clientset::NewForConfigAndClient(const Config& config,
                                                                            std::shared_ptr<HttpClient> http) {
  auto c = ClientSetConfig(config);
  if (!c.ok()) return c.status();
  // http is copied, not moved, because the second group needs it too.
  auto core = NewGroupRESTClient(*c, "", "v1", http);
  if (!core.ok()) return core.status();
  auto adm = NewGroupRESTClient(*c, "admissionregistration.k8s.io", "v1", http);
  if (!adm.ok()) return adm.status();
  // The constructor is private, so std::make_shared could not reach it.
  return std::shared_ptr<Clientset>(new Clientset(*c, CoreV1Client(*core), AdmissionregistrationV1Client(*adm)));
}

}  // namespace vorn::kubeclient::client
