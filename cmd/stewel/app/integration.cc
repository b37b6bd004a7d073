/*
 * Opens stewel's outside connections one after another and stores each in `out` as soon as it is
 * there. Later steps build on earlier ones, and the first failure ends the sequence. On an error
 * `out` may be partly filled: if the quarn connection fails, the cluster clients and the dynamic
 * properties are already set.
 */
#include "cmd/stewel/app/integration.h"

#include <chrono>

#include "pkg/integration/dynamicproperties/dynamic_properties.h"

namespace vorn::cmd::stewel {

absl::Status InitIntegration(const domainobj::config::StewelIntegration& integration, const std::string& namespace_name,
                             StewelIntegrations& out) {
  auto cluster = integration::kube::OpenManagementCluster(
      {.kubeconfig = integration.kube.kubeconfig,
       .master = integration.kube.master,
       .request_timeout = std::chrono::milliseconds(integration.kube.request_timeout)});
  if (!cluster.ok()) return cluster.status();
  out.namespace_name = namespace_name;
  // The pointer addresses a member but shares ownership of the whole cluster, so holding either
  // `kube` or `crds` keeps all of it alive.
  out.kube = std::shared_ptr<const integration::kube::ManagementClients>(*cluster, &(*cluster)->clients);
  out.crds = std::shared_ptr<const integration::kube::CRDClients>(*cluster, &(*cluster)->crds);
  // Reads through out.kube, so it has to come after that is set.
  out.dynamic_properties = integration::dynamicproperties::NewReader(*out.kube->kube_informer, namespace_name);
  auto quarn =
      integration::quarn::Init(integration.quarn.endpoint, std::chrono::milliseconds(integration.quarn.call_timeout));
  if (!quarn.ok()) return quarn.status();
  out.quarn = std::make_shared<const integration::quarn::Client>(std::move(*quarn));
  return absl::OkStatus();
}

}  // namespace vorn::cmd::stewel
