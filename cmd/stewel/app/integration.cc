#include "cmd/stewel/app/integration.h"

#include <chrono>

#include "pkg/integration/dynamicproperties/dynamic_properties.h"

namespace vorn::cmd::stewel {

absl::Status InitIntegration(const domainobj::config::StewelIntegration& integration, const std::string& namespace_name,
                             StewelIntegrations& out) {
  if (auto st = integration::kube::InitGlobal({.kubeconfig = integration.kube.kubeconfig,
                                               .master = integration.kube.master,
                                               .request_timeout =
                                                   std::chrono::milliseconds(integration.kube.request_timeout)});
      !st.ok()) {
    return st;
  }
  out.namespace_name = namespace_name;
  out.kube = integration::kube::Global();
  out.crds = integration::kube::GlobalCRDs();
  integration::dynamicproperties::Init(*out.kube->kube_informer, namespace_name);
  auto quarn =
      integration::quarn::Init(integration.quarn.endpoint, std::chrono::milliseconds(integration.quarn.call_timeout));
  if (!quarn.ok()) return quarn.status();
  out.quarn = std::make_shared<const integration::quarn::Client>(std::move(*quarn));
  return absl::OkStatus();
}

}  // namespace vorn::cmd::stewel
