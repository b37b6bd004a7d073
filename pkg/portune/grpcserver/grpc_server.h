// The module "grpc-server": serves the product's API as unary gRPC services
// on the server port until the process ends.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>

#include "pkg/domainobj/config/portune_config.h"
#include "pkg/module/module.h"
#include "pkg/portune/grpcserver/call_pipeline.h"
#include "pkg/utils/httpserver/held_port.h"

namespace vorn::portune::grpcserver {

// Registers the services and implements their methods.
using ServiceRegistrar = std::function<void(ServiceRegistry&, const domainobj::config::GRPCServerConfig&)>;

class GRPCServer final : public module::Module {
 public:
  // `cfg` outlives the module. `stop` ends a start that still waits for
  // what calls are judged on. `port` is the server port bound beforehand;
  // when not held, Start binds it first.
  GRPCServer(const domainobj::config::GRPCServerConfig& cfg, std::shared_ptr<CallPipeline> pipeline,
             ServiceRegistrar registrar, std::function<absl::Status(const google::protobuf::Descriptor*)> prepare,
             std::stop_token stop = {}, utils::httpserver::HeldPort port = {});

  std::string Name() const override { return "grpc-server"; }
  std::string Group() const override { return "grpc"; }
  // Always on, whatever the configuration says.
  bool Enable() const override { return true; }
  // Holds the port (binding it unless it is held already), registers the
  // services, waits until calls can be judged, then listens on every
  // interface and serves; returns only if serving ends, or if stopped while
  // it waits. A port that cannot be bound or listened on ends the process.
  void Start() override;

 private:
  const domainobj::config::GRPCServerConfig& cfg_;
  std::shared_ptr<CallPipeline> pipeline_;
  ServiceRegistrar registrar_;
  std::function<absl::Status(const google::protobuf::Descriptor*)> prepare_;
  std::stop_token stop_;
  utils::httpserver::HeldPort port_;
};

}  // namespace vorn::portune::grpcserver
