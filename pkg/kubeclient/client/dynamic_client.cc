/*
 * Creates clients for resources named at run time. Construction fixes the settings, limiter and
 * HTTP client once; each Resource call then builds a REST client from them for the group and
 * version asked for. Resources obtained from one DynamicClient are therefore given the same
 * limiter.
 */
#include "pkg/kubeclient/client/dynamic_client.h"

namespace vorn::kubeclient::inline client {

absl::StatusOr<std::shared_ptr<DynamicClient>> DynamicClient::NewForConfig(const Config& config) {
  Config c = config;
  if (c.user_agent.empty()) c.user_agent = DefaultUserAgent();
  auto http = HttpClient::Create(c);
  if (!http.ok()) return http.status();
  return NewForConfigAndClient(c, *http);
}

absl::StatusOr<std::shared_ptr<DynamicClient>> DynamicClient::NewForConfigAndClient(const Config& config,
                                                                                    std::shared_ptr<HttpClient> http) {
  if (config.host.empty()) return absl::InvalidArgumentError("host must be a URL or a host:port pair");
  auto d = std::make_shared<DynamicClient>();
  d->config_ = config;
  // The dynamic client gets its own limiter, like every REST client built
  // from settings without one.
  if (!d->config_.rate_limiter) {
    // Zero means default: qps 0 and burst 0 become 5 per second and 10. A negative qps makes no
    // limiter here.
    double qps = config.qps == 0 ? 5.0 : config.qps;
    int burst = config.burst == 0 ? 10 : config.burst;
    if (qps > 0) d->config_.rate_limiter = std::make_shared<TokenBucketRateLimiter>(qps, burst, config.clock ? config.clock : RealClock());
  }
  d->http_ = std::move(http);
  return d;
}

absl::StatusOr<ResourceClient> DynamicClient::Resource(const GroupVersionResource& gvr, const std::string& ns) const {
  auto rest = RESTClient::Create(config_, gvr.group.empty() ? "/api" : "/apis", GroupVersion{gvr.group, gvr.version}, http_);
  if (!rest.ok()) return rest.status();
  // The namespaced flag follows from ns alone, so an empty ns addresses the resource without a
  // namespace.
  return ResourceClient(*rest, gvr.resource, !ns.empty(), ns);
}

}  // namespace vorn::kubeclient::client
