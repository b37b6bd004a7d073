/*
 * Serves the EdgeUnit validating webhook and writes the cluster configurations that direct the API
 * server to it. Register hands the module to the framework; Start then secures the port, builds
 * the server with NewServer and gives it the handler from Route. Init travels along as the
 * server's callback, because the webhook can be registered only once the CA is known. After that
 * Start blocks until the stop token shuts the listener down.
 */
#include "pkg/portune/admission/global_admission.h"

#include <stop_token>

#include "absl/strings/str_cat.h"
#include "glog/logging.h"
#include "pkg/integration/kube/admission/base_handler.h"
#include "pkg/integration/kube/admission/webhook_configurations.h"
#include "pkg/utils/errors/errors.h"

namespace vorn::portune::admission {

namespace kube = kubeclient;
namespace kadm = integration::kube::admission;

kube::ValidatingWebhookConfiguration GlobalAdmission::ValidatingConfiguration(const std::string& ca_bundle) const {
  kube::ValidatingWebhookConfiguration c;
  c.metadata.name = std::string(kValidateConfigurationName);
  kube::Webhook hook;
  hook.name = std::string(kEdgeUnitWebhookName);
  // The API server calls the Service on this port, so the Service has to expose the number
  // configured in cfg_.port.
  hook.client_config.service = kube::ServiceReference{vorn_namespace_, cfg_.service_name, std::string(kEdgeUnitsPath),
                                                      static_cast<int32_t>(cfg_.port)};
  hook.client_config.ca_bundle = ca_bundle;
  // Must agree with Edgeunit::Webhook, which refuses operations other than these two. DELETE is
  // not listed, so the API server does not ask about deletions.
  hook.rules.push_back(kube::RuleWithOperations{{"CREATE", "UPDATE"}, {"core.vorn.io"}, {"v1beta1"}, {"edgeunits"}, {}});
  // With Fail the API server rejects a matching write when the webhook cannot be reached: while
  // this server is down, EdgeUnits can be neither created nor updated.
  hook.failure_policy = "Fail";
  hook.side_effects = "None";
  hook.admission_review_versions = {"v1"};
  c.webhooks.push_back(std::move(hook));
  return c;
}

// The old configurations go first, so that an old webhook is not called beside the new one. The
// first error ends the sequence and earlier steps are not undone: if the mutating step fails, the
// validating configuration stays registered.
absl::Status GlobalAdmission::Init(const kube::Context& ctx, const std::string& ca_bundle) const {
  const auto& adm = deps_.kubecli->AdmissionregistrationV1();
  auto validating = adm.ValidatingWebhookConfigurations();
  auto mutating = adm.MutatingWebhookConfigurations();
  if (auto errs = kadm::RemoveValidateWebhook(ctx, validating, {std::string(kOldValidateConfigurationName)});
      !errs.empty()) {
    return absl::InternalError(utils::errors::SpliceErrors(errs));
  }
  if (auto errs = kadm::RemoveMutatingWebhook(ctx, mutating, {std::string(kOldMutatingConfigurationName)});
      !errs.empty()) {
    return absl::InternalError(utils::errors::SpliceErrors(errs));
  }
  if (auto st = kadm::RegisterValidateWebhook(ctx, validating, {ValidatingConfiguration(ca_bundle)}); !st.ok()) {
    return absl::Status(st.code(), absl::StrCat("failed to register validate webhook: ", std::string(st.message())));
  }
  // Holds no webhooks, so the cluster calls nothing on its account.
  kube::MutatingWebhookConfiguration empty;
  empty.metadata.name = std::string(kMutatingConfigurationName);
  if (auto st = kadm::RegisterMutatingWebhook(ctx, mutating, {empty}); !st.ok()) {
    return absl::Status(st.code(), absl::StrCat("failed to register mutating webhook: ", std::string(st.message())));
  }
  return absl::OkStatus();
}

utils::httpserver::Handler GlobalAdmission::Route() const {
  auto edgeunit = std::make_shared<handlers::Edgeunit>(deps_.clusters, deps_.units);
  auto base = std::make_shared<kadm::BaseHandler>(
      [edgeunit](const kadm::AdmissionReview& review) { return edgeunit->Webhook(review); });
  // The handler shares ownership of base, whose callback shares ownership of edgeunit, so both
  // live as long as any copy of the handler. It does not refer to this module.
  return [base](const utils::httpserver::Request& req, utils::httpserver::ResponseWriter& w) {
    if (req.path != kEdgeUnitsPath) {
      w.SetStatus(404);
      w.SetHeader("Content-Type", "text/plain; charset=utf-8");
      w.Write("404 page not found\n");
      return;
    }
    base->Handle(req, w);
  };
}

kadm::Server GlobalAdmission::NewServer() const {
  kadm::Server server;
  server.host = deps_.host;
  server.port = static_cast<int>(cfg_.port);
  server.read_timeout = std::chrono::nanoseconds(cfg_.read_timeout);
  server.read_body_timeout = std::chrono::nanoseconds(cfg_.read_body_timeout);
  server.secret_tls = {std::string(kSecretName), cfg_.service_name, vorn_namespace_};
  server.tls_config = cfg_.tls;
  server.client = deps_.kubecli;
  // Captures this module, which must therefore still exist when Listen runs the callback.
  server.init = [this](const kube::Context& ctx, const std::string& ca) { return Init(ctx, ca); };
  return server;
}

void GlobalAdmission::Start() {
  LOG(INFO) << "starting global admission server [:" << cfg_.port << "] ...";
  // Held from the start: nothing else takes the port while the
  // certificates load and the cluster is pointed at it.
  if (!deps_.port.Held()) {
    auto held = BindPort(cfg_, deps_.host);
    if (!held.ok()) LOG(FATAL) << held.status().message();
    deps_.port = std::move(*held);
  }
  kube::Context ctx{deps_.stop, std::nullopt};
  auto listener = NewServer().Listen(ctx, Route(), std::move(deps_.port));
  // A stop cancels the start's requests to the cluster: that ends the
  // start, it does not fail it, and the process ends as a stop does.
  if (!listener.ok() && deps_.stop.stop_requested()) return;
  if (!listener.ok()) LOG(FATAL) << "failed to start global admission server: " << listener.status().message();
  // If the stop came after Listen returned, the callback runs right here, so the stop is not lost.
  // Being declared after listener, it is destroyed first, and its destructor waits for a Shutdown
  // still running on another thread.
  std::stop_callback stop(deps_.stop, [&] { (*listener)->Shutdown(); });
  (*listener)->Wait();
}

// Needs only the address, so a program can call it before the module exists; the temporary server
// is dropped and the held port is handed to the caller.
absl::StatusOr<utils::httpserver::HeldPort> BindPort(const domainobj::config::Admission& cfg, const std::string& host) {
  kadm::Server server;
  server.host = host;
  server.port = static_cast<int>(cfg.port);
  auto held = server.Bind();
  if (!held.ok()) {
    return absl::Status(held.status().code(),
                        absl::StrCat("failed to start global admission server: ", std::string(held.status().message())));
  }
  return held;
}

void Register(const domainobj::config::Admission& cfg, const std::string& vorn_namespace, module::Framework& framework,
              Dependencies deps) {
  // Replaces any token the caller set, and has to happen before deps is moved into the module.
  deps.stop = framework.StopToken();
  framework.Register(std::make_unique<GlobalAdmission>(cfg, vorn_namespace, std::move(deps)));
}

}  // namespace vorn::portune::admission
