/*
 * Fills in the dependencies the caller left unset, builds the call pipeline from them and hands
 * the framework a GRPCServer module that serves it.
 */
#include "pkg/portune/grpcserver/register.h"

#include <utility>

#include "pkg/utils/validate/validator.h"

namespace vorn::portune::grpcserver {

std::shared_ptr<CallPipeline> Register(const domainobj::config::GRPCServerConfig& cfg, module::Framework& framework,
                                       ServerDependencies deps) {
  // The default prepare step goes with the default validator: a caller that brings its own
  // validator and no prepare step gets none.
  if (!deps.validator) {
    deps.validator = &utils::validate::CheckRequest;
    if (!deps.prepare_validation) deps.prepare_validation = &utils::validate::Prepare;
  }
  if (!deps.registrar) deps.registrar = [](ServiceRegistry&, const domainobj::config::GRPCServerConfig&) {};
  auto pipeline = std::make_shared<CallPipeline>(PipelineOptions{
      .enable_audit = cfg.enable_audit,
      .audit_sink = std::move(deps.audit_sink),
      .validator = std::move(deps.validator),
      .authorizer = std::move(deps.authorizer),
  });
  // Module and caller share this one pipeline; the members of deps are moved out by now.
  framework.Register(
      std::make_unique<GRPCServer>(cfg, pipeline, std::move(deps.registrar), std::move(deps.prepare_validation),
                                   framework.StopToken(), std::move(deps.port)));
  return pipeline;
}

}  // namespace vorn::portune::grpcserver
