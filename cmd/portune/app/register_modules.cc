#include "cmd/portune/app/register_modules.h"

#include "pkg/domainobj/authn/token_verifier.h"
#include "pkg/module/process.h"
#include "pkg/portune/grpcgateway/middleware/authz/direct_call_authorizer.h"
#include "pkg/portune/grpcgateway/middleware/authz/kube_configmap_reader.h"
#include "pkg/portune/grpcgateway/pipeline_upstream.h"
#include "pkg/portune/grpcgateway/register.h"
#include "pkg/portune/grpcserver/register.h"

namespace vorn::cmd::portune {

namespace authz = vorn::portune::grpcgateway::middleware::authz;

std::vector<absl::Status> RegisterModules(const domainobj::config::PortuneConfig& config, module::Framework& framework) {
  std::vector<absl::Status> errs;
  // RPC server, HTTP gateway, admission webhook.
  // One authorizer serves both doors: REST callers in the gateway, direct
  // callers of the RPC port in the server.
  const auto& kube = config.integration.kube;
  auto validation = std::make_shared<authz::OmbrixValidation>(
      authz::APIPermissionStore(authz::KubeConfigMapReader::FromSettings(kube.kubeconfig, kube.master),
                                config.namespace_name, authz::kAPIPermissionConfigMap),
      // The workspace SDK comes with the global-management integration.
      nullptr, std::make_shared<domainobj::authn::FileTokenVerifier>(config.integration.ombrix.jwks_file),
      authz::ValidationOptions{.stop = module::ProcessContext()});
  vorn::portune::grpcserver::ServerDependencies server_deps;
  server_deps.authorizer = std::make_shared<authz::DirectCallAuthorizer>(validation);
  // The gateway calls the RPC server's pipeline in-process.
  auto pipeline = vorn::portune::grpcserver::Register(config.modules.server, framework, std::move(server_deps));
  vorn::portune::grpcgateway::GatewayDependencies gateway_deps;
  gateway_deps.upstream = std::make_shared<vorn::portune::grpcgateway::PipelineUpstream>(pipeline);
  gateway_deps.validator = validation;
  if (absl::Status st = vorn::portune::grpcgateway::Register(config, framework, std::move(gateway_deps)); !st.ok()) {
    errs.push_back(st);
  }
  return errs;
}

}  // namespace vorn::cmd::portune
