// Client sets: the construction rules every client set follows, and the
// client set of the Kubernetes kinds the programs use.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "absl/status/statusor.h"
#include "pkg/kubeclient/client/config.h"
#include "pkg/kubeclient/client/http_client.h"
#include "pkg/kubeclient/client/rest_client.h"
#include "pkg/kubeclient/client/typed_client.h"
#include "pkg/kubeclient/client/typed_group_client.h"
#include "pkg/kubeclient/machinery/admissionregistration_types.h"
#include "pkg/kubeclient/machinery/core_types.h"
#include "pkg/kubeclient/machinery/group_version.h"
#include "pkg/kubeclient/machinery/scheme.h"

namespace vorn::kubeclient::inline client {

// The settings a client set hands to its group clients: a copy with the
// default user agent, and, when no limiter is set and qps is above 0, one
// shared bucket of qps and burst (burst must then be above 0).
absl::StatusOr<Config> ClientSetConfig(const Config& config);

// The HTTP client of a client set (transport, TLS, credentials).
absl::StatusOr<std::shared_ptr<HttpClient>> NewHttpClientForConfig(const Config& config);

// The REST client of one group-version ("/api" for the core group).
absl::StatusOr<std::shared_ptr<RESTClient>> NewGroupRESTClient(const Config& config, std::string_view group,
                                                              std::string_view version, std::shared_ptr<HttpClient> http);

// A client set's registry: the option and watch-event kinds of "v1", the
// unversioned kinds, then add_to_scheme; the first error ends it.
absl::StatusOr<Scheme> NewClientSetScheme(absl::Status (*add_to_scheme)(Scheme&));

// A group's NewForConfigAndClient: the group client G over the REST client
// of the group-version; the REST client's error is returned unchanged.
template <class G>
absl::StatusOr<G> NewGroupClient(const Config& config, const GroupVersion& gv, std::shared_ptr<HttpClient> http) {
  auto rest = NewGroupRESTClient(config, gv.group, gv.version, std::move(http));
  if (!rest.ok()) return rest.status();
  return G(std::move(*rest));
}

// A client set's NewForConfig: a copy of the settings (the caller's are not
// changed) with the default user agent when it has none, one HTTP client
// from it, then Set::NewForConfigAndClient.
template <class Set>
auto NewClientSetForConfig(const Config& config) -> decltype(Set::NewForConfigAndClient(config, nullptr)) {
  Config c = config;
  if (c.user_agent.empty()) c.user_agent = DefaultUserAgent();
  auto http = NewHttpClientForConfig(c);
  if (!http.ok()) return http.status();
  return Set::NewForConfigAndClient(c, std::move(*http));
}

// A client set's NewForConfigAndClient: the settings of ClientSetConfig, then
// each group client in the order given over the one HTTP client, the set made
// of them in that order. The first error ends it and is returned unchanged.
template <class Set, class... Groups>
absl::StatusOr<std::shared_ptr<Set>> NewClientSetForConfigAndClient(const Config& config,
                                                                   std::shared_ptr<HttpClient> http) {
  auto c = ClientSetConfig(config);
  if (!c.ok()) return c.status();
  absl::Status failed;
  auto make = [&]<class G>(std::optional<G>& slot) {
    auto g = G::NewForConfigAndClient(*c, http);
    if (!g.ok()) {
      failed = g.status();
      return false;
    }
    slot.emplace(std::move(*g));
    return true;
  };
  std::tuple<std::optional<Groups>...> groups;
  if (!std::apply([&](auto&... slot) { return (make(slot) && ...); }, groups)) return failed;
  return std::apply([](auto&... slot) { return std::make_shared<Set>(std::move(*slot)...); }, groups);
}

class CoreV1Client : public TypedGroupClient<ConfigMap, Secret, Namespace> {
 public:
  using TypedGroupClient::TypedGroupClient;
  TypedClient<ConfigMap> ConfigMaps(const std::string& ns) const { return Typed<ConfigMap>(ns); }
  TypedClient<Secret> Secrets(const std::string& ns) const { return Typed<Secret>(ns); }
  TypedClient<Namespace> Namespaces() const { return Typed<Namespace>(); }
};

class AdmissionregistrationV1Client
    : public TypedGroupClient<ValidatingWebhookConfiguration, MutatingWebhookConfiguration> {
 public:
  using TypedGroupClient::TypedGroupClient;
  TypedClient<ValidatingWebhookConfiguration> ValidatingWebhookConfigurations() const {
    return Typed<ValidatingWebhookConfiguration>();
  }
  TypedClient<MutatingWebhookConfiguration> MutatingWebhookConfigurations() const {
    return Typed<MutatingWebhookConfiguration>();
  }
};

// The typed Kubernetes client of one cluster.
class Clientset {
 public:
  static absl::StatusOr<std::shared_ptr<Clientset>> NewForConfig(const Config& config);
  static absl::StatusOr<std::shared_ptr<Clientset>> NewForConfigAndClient(const Config& config,
                                                                          std::shared_ptr<HttpClient> http);

  const CoreV1Client& CoreV1() const { return core_v1_; }
  const AdmissionregistrationV1Client& AdmissionregistrationV1() const { return admission_v1_; }
  const Config& config() const { return config_; }

  // The typed client of any of the set's kinds, for code that is generic
  // over them; ns is used by the namespaced kinds only.
  template <class T>
  TypedClient<T> Typed(std::string ns = "") const {
    return TypedClientIn<T>(std::move(ns), core_v1_, admission_v1_);
  }

 private:
  Clientset(Config config, CoreV1Client core, AdmissionregistrationV1Client adm)
      : config_(std::move(config)), core_v1_(std::move(core)), admission_v1_(std::move(adm)) {}

  Config config_;
  CoreV1Client core_v1_;
  AdmissionregistrationV1Client admission_v1_;
};

}  // namespace vorn::kubeclient::client
