/*
 * Builds the dependencies of each module from the opened integrations and registers the RPC
 * server, the HTTP gateway and the admission webhook, in that order. The server has to come first,
 * because its registration returns the pipeline that the gateway's upstream wraps. Ports are moved
 * out of `ports`, one into each module.
 */
#include "cmd/portune/app/register_modules.h"

#include "pkg/integration/ombrix/audit_sink.h"
#include "pkg/integration/ombrix/workspace_sdk.h"
#include "pkg/portune/admission/global_admission.h"
#include "pkg/portune/admission/lookups.h"
#include "pkg/portune/authorization/call_authorizer.h"
#include "pkg/portune/authorization/kube_configmap_reader.h"
#include "pkg/portune/grpcgateway/pipeline_upstream.h"
#include "pkg/portune/grpcgateway/register.h"
#include "pkg/portune/grpcserver/register.h"
#include "cmd/portune/app/rpc_service_table.h"

namespace vorn::cmd::portune {

namespace authz = vorn::portune::authorization;
namespace grpcserver = vorn::portune::grpcserver;
namespace grpcgateway = vorn::portune::grpcgateway;
namespace admission = vorn::portune::admission;

std::vector<absl::Status> RegisterModules(const domainobj::config::PortuneConfig& config,
                                          const integration::platform::Integrations& platform, ModulePorts ports,
                                          module::Framework& framework) {
  std::vector<absl::Status> errs;
  // RPC server, HTTP gateway, admission webhook.
  // One authorizer serves both doors: it is a step of the call pipeline,
  // which REST calls and direct calls of the RPC port both pass.
  auto validation = std::make_shared<authz::OmbrixValidation>(
      authz::APIPermissionStore(std::make_shared<authz::KubeConfigMapReader>(platform.kube->kubecli),
                                config.namespace_name, authz::kAPIPermissionConfigMap),
      std::make_shared<integration::ombrix::GatewayWorkspaceSDK>(platform.ws_sdk), platform.token_verifier,
      authz::ValidationOptions{.stop = framework.StopToken()});

  grpcserver::ServerDependencies server_deps;
  server_deps.audit_sink = std::make_shared<integration::ombrix::AuditSDKSink>(platform.audit_sdk);
  auto authorizer = std::make_shared<authz::CallAuthorizer>(validation);
  // Copied rather than moved: the gateway needs the same pointer after `server_deps` has been
  // given away.
  server_deps.authorizer = authorizer;
  server_deps.port = std::move(ports.server);
  // The captured reference is to the caller's object, not to a local, so the registrar can still
  // run after this function has returned.
  server_deps.registrar = [&platform](grpcserver::ServiceRegistry& registry,
                                      const domainobj::config::GRPCServerConfig& cfg) {
    RegisterServices(registry, cfg, platform);
  };
  // The gateway calls the RPC server's pipeline in-process.
  auto pipeline = grpcserver::Register(config.modules.server, framework, std::move(server_deps));

  grpcgateway::GatewayDependencies gateway_deps;
  gateway_deps.upstream = std::make_shared<grpcgateway::PipelineUpstream>(pipeline);
  gateway_deps.authorizer = authorizer;
  gateway_deps.port = std::move(ports.gateway);
  // A gateway error is collected instead of returned, so the webhook below is registered all the
  // same. It is the only status gathered here, which limits the result to one entry.
  if (absl::Status st = grpcgateway::Register(config, framework, std::move(gateway_deps)); !st.ok()) {
    errs.push_back(st);
  }

  // Called whether or not the webhook is enabled; when it is disabled, the port passed on is the
  // one `BindModulePorts` left unbound. `platform.kube` and `platform.quarn` are dereferenced, so
  // this function belongs after a successful `InitIntegration`.
  admission::Register(config.modules.admission, config.namespace_name, framework,
                      admission::Dependencies{
                          .kubecli = platform.kube->kubecli,
                          .clusters = std::make_shared<admission::QuarnClusterLookup>(platform.quarn->cluster_client),
                          .units = std::make_shared<admission::InformerEdgeUnitByCluster>(platform.edge_units),
                          .host = "",
                          .port = std::move(ports.admission),
                      });
  return errs;
}

}  // namespace vorn::cmd::portune
