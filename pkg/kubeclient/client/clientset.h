// Client sets: the construction rules every client set follows, and the
// client set of the Kubernetes kinds the programs use.
#pragma once

#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "pkg/kubeclient/client/config.h"
#include "pkg/kubeclient/client/http_client.h"
#include "pkg/kubeclient/client/rest_client.h"
#include "pkg/kubeclient/client/typed_client.h"
#include "pkg/kubeclient/machinery/admissionregistration_types.h"
#include "pkg/kubeclient/machinery/core_types.h"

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

class CoreV1Client {
 public:
  explicit CoreV1Client(std::shared_ptr<kubeclient::RESTClient> rest) : rest_(std::move(rest)) {}
  TypedClient<ConfigMap> ConfigMaps(const std::string& ns) const { return TypedClient<ConfigMap>(rest_, ns); }
  TypedClient<Secret> Secrets(const std::string& ns) const { return TypedClient<Secret>(rest_, ns); }
  TypedClient<Namespace> Namespaces() const { return TypedClient<Namespace>(rest_); }
  const std::shared_ptr<kubeclient::RESTClient>& RESTClient() const { return rest_; }

 private:
  std::shared_ptr<kubeclient::RESTClient> rest_;
};

class AdmissionregistrationV1Client {
 public:
  explicit AdmissionregistrationV1Client(std::shared_ptr<kubeclient::RESTClient> rest) : rest_(std::move(rest)) {}
  TypedClient<ValidatingWebhookConfiguration> ValidatingWebhookConfigurations() const {
    return TypedClient<ValidatingWebhookConfiguration>(rest_);
  }
  TypedClient<MutatingWebhookConfiguration> MutatingWebhookConfigurations() const {
    return TypedClient<MutatingWebhookConfiguration>(rest_);
  }
  const std::shared_ptr<kubeclient::RESTClient>& RESTClient() const { return rest_; }

 private:
  std::shared_ptr<kubeclient::RESTClient> rest_;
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

 private:
  Clientset(Config config, CoreV1Client core, AdmissionregistrationV1Client adm)
      : config_(std::move(config)), core_v1_(std::move(core)), admission_v1_(std::move(adm)) {}

  Config config_;
  CoreV1Client core_v1_;
  AdmissionregistrationV1Client admission_v1_;
};

}  // namespace vorn::kubeclient::client
