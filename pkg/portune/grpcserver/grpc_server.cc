#include "pkg/portune/grpcserver/grpc_server.h"

#include <utility>

#include "glog/logging.h"
#include "pkg/portune/grpcserver/rpc_server.h"
#include "pkg/utils/errors/errors.h"

namespace vorn::portune::grpcserver {

GRPCServer::GRPCServer(const domainobj::config::GRPCServerConfig& cfg, std::shared_ptr<CallPipeline> pipeline,
                       ServiceRegistrar registrar,
                       std::function<absl::Status(const google::protobuf::Descriptor*)> prepare,
                       std::stop_token stop, utils::httpserver::HeldPort port)
    : cfg_(cfg),
      pipeline_(std::move(pipeline)),
      registrar_(std::move(registrar)),
      prepare_(std::move(prepare)),
      stop_(std::move(stop)),
      port_(std::move(port)) {}

void GRPCServer::Start() {
  const std::string address = ListenAddress("", cfg_.port);
  // The port is this process's from the start, so that nothing else takes
  // it while the module waits: a taken port ends the start at once.
  if (!port_.Held()) {
    auto held = RpcServer::Bind("", cfg_.port);
    if (!held.ok()) {
      LOG(INFO) << "starting grpc server [" << address << "] ...";
      LOG(FATAL) << held.status().message();
    }
    port_ = std::move(*held);
  }
  ServiceRegistry& registry = pipeline_->Registry();
  if (registrar_) registrar_(registry, cfg_);
  std::vector<absl::Status> errs = registry.Errors();
  if (prepare_) {
    // Request rules are compiled now, so a bad rule fails start-up rather
    // than the first call.
    for (const auto* service : registry.Services()) {
      for (int i = 0; i < service->method_count(); ++i) {
        if (absl::Status st = prepare_(service->method(i)->input_type()); !st.ok()) errs.push_back(st);
      }
    }
  }
  if (!errs.empty()) LOG(FATAL) << "failed to register grpc services, errs: " << utils::errors::SpliceErrors(errs);
  // The port listens only once every call can be judged: a caller who comes
  // first is refused a connection, never a call for what is still loading.
  // Until then the REST door answers as while the server is not up.
  LOG(INFO) << "grpc server waits until calls can be judged";
  if (!pipeline_->WaitUntilJudging(stop_)) return;
  pipeline_->StartServing();

  LOG(INFO) << "starting grpc server [" << address << "] ...";
  auto server = RpcServer::Listen(*pipeline_, std::move(port_));
  if (!server.ok()) LOG(FATAL) << server.status().message();
  (*server)->Wait();
}

}  // namespace vorn::portune::grpcserver
