// Registration of the RPC server with the module framework.
#pragma once

#include <functional>
#include <memory>

#include "pkg/domainobj/config/portune_config.h"
#include "pkg/module/module.h"
#include "pkg/portune/grpcserver/call_pipeline.h"
#include "pkg/portune/grpcserver/grpc_server.h"

namespace vorn::portune::grpcserver {

struct ServerDependencies {
  // The audit sender; null drops the records.
  std::shared_ptr<ports::AuditSink> audit_sink;
  // Authorizes callers of the RPC port; null refuses them.
  std::shared_ptr<interceptor::Authorizer> authorizer;
  // Defaults: the request rules of the API's messages.
  interceptor::RequestValidator validator;
  std::function<absl::Status(const google::protobuf::Descriptor*)> prepare_validation;
  // The program passes its service table; unset registers no service.
  ServiceRegistrar registrar;
  // The server port, bound by the program before it waited for anything;
  // unset, the module binds it when it starts.
  utils::httpserver::HeldPort port;
};

// Builds the call pipeline and registers the module "grpc-server" that
// serves it. The REST gateway calls the returned pipeline in-process.
// `cfg` outlives the module.
std::shared_ptr<CallPipeline> Register(const domainobj::config::GRPCServerConfig& cfg, module::Framework& framework,
                                       ServerDependencies deps = {});

}  // namespace vorn::portune::grpcserver
