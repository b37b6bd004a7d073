/*
 * Runs a fixed table of start-up steps, each a name, a waiting flag and a lambda that fills the
 * caller's `out`. Later steps read what earlier ones left there: the SDK step takes its REST
 * configuration from `out.kube`, and the informer wait uses what the first step opened. The loop
 * at the end runs the table in order, so reordering the entries can leave a step with a null
 * pointer. On an error `out` stays partly filled.
 */
#include "cmd/portune/app/integration.h"

#include <chrono>
#include <functional>
#include <vector>

#include "glog/logging.h"
#include "pkg/integration/dynamicproperties/dynamic_properties.h"
#include "pkg/integration/kube/management_cluster.h"
#include "pkg/integration/kube/member_cluster_clients.h"
#include "pkg/integration/ombrix/sdks.h"
#include "pkg/integration/quarn/client.h"

namespace vorn::cmd::portune {

namespace kube = integration::kube;
namespace platform = integration::platform;

namespace {

// A stop signal during start-up ends the process by itself, so nothing stops
// this wait; false only if one did.
bool WaitForInformers(const platform::Integrations& opened) {
  // A default-constructed token has no stop source behind it, so a stop can never be requested
  // through it.
  std::stop_token stop;
  for (const auto& [type, synced] : opened.kube->kube_informer->WaitForCacheSync(stop)) {
    if (!synced) return false;
  }
  // The CRD informers are waited for separately, after the ones above; one type that is not synced
  // in either set makes the result false.
  for (const auto& [type, synced] : opened.crd_informer->WaitForCacheSync(stop)) {
    if (!synced) return false;
  }
  return true;
}

}  // namespace

absl::Status InitIntegration(const domainobj::config::PortuneIntegration& integration, const std::string& namespace_name,
                             platform::Integrations& out, const std::function<void()>& before_waiting) {
  out.namespace_name = namespace_name;
  struct Step {
    const char* name;
    bool waits;  // for the cluster or a peer
    std::function<absl::Status()> run;
  };
  // The lambdas capture the parameters by reference. The table is a local that is run and dropped
  // before the function returns, so none of them outlives what it refers to.
  const std::vector<Step> steps = {
      {"management cluster", false,
       [&] {
         auto cluster = kube::OpenManagementCluster(
             {.kubeconfig = integration.kube.kubeconfig,
              .master = integration.kube.master,
              .request_timeout = std::chrono::milliseconds(integration.kube.request_timeout)});
         if (!cluster.ok()) return cluster.status();
         // The clients share in owning what was opened, which keeps it for
         // the life of the process.
         out.kube = std::shared_ptr<const kube::ManagementClients>(*cluster, &(*cluster)->clients);
         out.crdcli = (*cluster)->crds.crdcli;
         out.crd_informer = (*cluster)->crds.crd_informer;
         // The clock is monotonic, so setting the wall clock does not disturb it. The timeout is
         // read back from the opened REST configuration, not from `integration`.
         out.member_clients = std::make_shared<kube::MemberClusterClients>(
             [] { return std::chrono::steady_clock::now(); }, out.kube->rest_config.timeout);
         out.edge_units = std::make_shared<const kube::EdgeUnitInformer>(out.crd_informer);
         return absl::OkStatus();
       }},
      {"dynamic properties", false,
       [&] {
         out.dynamic_properties = integration::dynamicproperties::NewReader(*out.kube->kube_informer, namespace_name);
         return absl::OkStatus();
       }},
      {"global-management sdks", false,
       [&] {
         out.token_verifier = std::make_shared<domainobj::authn::FileTokenVerifier>(integration.ombrix.jwks_file);
         // The verifier is stored in `out` before this call, so the SDKs and whoever reads `out`
         // later share one object.
         auto sdks = integration::ombrix::Init(out.kube->rest_config, integration.ombrix, out.token_verifier);
         if (!sdks.ok()) return sdks.status();
         out.ws_sdk = sdks->ws_sdk;
         out.audit_sdk = sdks->audit_sdk;
         return absl::OkStatus();
       }},
      {"workspace sdk start", true,
       [&] {
         // The SDK has to be started before the informer wait; a failed start returns at once and
         // skips that wait.
         if (auto st = out.ws_sdk->Start(); !st.ok()) return st;
         // Modules answer from these caches too: wait for their first list.
         if (!WaitForInformers(out)) return absl::CancelledError("stopped while waiting for the informer caches");
         LOG(INFO) << "informer caches of the management cluster synced";
         return absl::OkStatus();
       }},
      {"container-management connection", false,
       [&] {
         auto client = integration::quarn::Init(integration.quarn.endpoint,
                                                 std::chrono::milliseconds(integration.quarn.call_timeout));
         if (!client.ok()) return client.status();
         out.quarn = std::make_shared<const integration::quarn::Client>(std::move(*client));
         return absl::OkStatus();
       }},
  };
  bool waited = false;
  for (const Step& step : steps) {
    if (step.waits && !waited) {
      // Set on the first waiting step, so the callback runs at most once even if more steps are
      // marked as waiting. It does not run when one of the three steps before "workspace sdk
      // start" fails. An empty callback is skipped, since calling an empty `std::function` throws.
      waited = true;
      if (before_waiting) before_waiting();
    }
    // Logged before the step runs, so the last such line names the step that failed or is still
    // waiting.
    LOG(INFO) << "init integration: " << step.name;
    if (auto st = step.run(); !st.ok()) return st;
  }
  return absl::OkStatus();
}

}  // namespace vorn::cmd::portune
