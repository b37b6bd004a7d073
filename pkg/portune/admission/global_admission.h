// The module "global-admission": the validating webhook for EdgeUnit objects
// of the management cluster, served over HTTPS on the admission port.
#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "absl/status/status.h"
#include "pkg/domainobj/config/portune_config.h"
#include "pkg/integration/kube/admission/server.h"
#include "pkg/module/module.h"
#include "pkg/portune/admission/handlers/edgeunit.h"

namespace vorn::portune::admission {

inline constexpr std::string_view kSecretName = "global-admission-certs";
inline constexpr std::string_view kEdgeUnitsPath = "/admissions/edgeunits";
inline constexpr std::string_view kValidateConfigurationName = "vorn-global-validate-webhook-configuration";
inline constexpr std::string_view kMutatingConfigurationName = "vorn-global-mutating-webhook-configuration";
inline constexpr std::string_view kOldValidateConfigurationName = "vorn-crds-validate-webhook-configuration";
inline constexpr std::string_view kOldMutatingConfigurationName = "vorn-crds-mutating-webhook-configuration";
inline constexpr std::string_view kEdgeUnitWebhookName = "validateedgeunit.vorn.io";

struct Dependencies {
  std::shared_ptr<kubeclient::Clientset> kubecli;
  std::shared_ptr<handlers::ClusterLookup> clusters;
  std::shared_ptr<handlers::EdgeUnitByCluster> units;
  std::string host;  // "" listens on all interfaces
  std::stop_token stop;  // ends the server: the module framework's stop
  // The webhook port, bound by the program before it waited for anything;
  // unset, Start binds it first.
  utils::httpserver::HeldPort port;
};

class GlobalAdmission : public module::Module {
 public:
  // `cfg` outlives the module.
  GlobalAdmission(const domainobj::config::Admission& cfg, std::string vorn_namespace, Dependencies deps)
      : cfg_(cfg), vorn_namespace_(std::move(vorn_namespace)), deps_(std::move(deps)) {}

  std::string Name() const override { return "global-admission"; }
  std::string Group() const override { return "admission"; }
  bool Enable() const override { return cfg_.enable; }
  // Holds the port, loads the certificates, points the cluster at the
  // webhook, then listens and serves until the process stops. A failure
  // ends the process; a stop that comes first ends the start quietly.
  void Start() override;

  // Removes the old layout's configurations and writes this one's with the CA.
  absl::Status Init(const kubeclient::Context& ctx, const std::string& ca_bundle) const;
  utils::httpserver::Handler Route() const;
  integration::kube::admission::Server NewServer() const;

  kubeclient::ValidatingWebhookConfiguration ValidatingConfiguration(const std::string& ca_bundle) const;

 private:
  const domainobj::config::Admission& cfg_;
  std::string vorn_namespace_;
  Dependencies deps_;
};

// Binds the webhook port without listening; the error reads "failed to
// start global admission server: failed to listen http tls server: <cause>".
absl::StatusOr<utils::httpserver::HeldPort> BindPort(const domainobj::config::Admission& cfg, const std::string& host);

void Register(const domainobj::config::Admission& cfg, const std::string& vorn_namespace, module::Framework& framework,
              Dependencies deps);

}  // namespace vorn::portune::admission
