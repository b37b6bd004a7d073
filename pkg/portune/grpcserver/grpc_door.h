// The gRPC front door. Each registered service is served by a service of
// its own over raw request bytes through the RPC library's callback API;
// one generic service behind them answers the calls of methods and services
// the server does not have. A call is handed from the library's threads,
// which must never block, to the door's workers, which decode the request of
// the method the path names, run it through the call pipeline (a handler
// may block) and finish the call. A method declared as answered from caches
// is run the same way on the library's thread, which costs less than the
// hand-over.
#pragma once

#include <memory>
#include <vector>

#include "grpcpp/generic/async_generic_service.h"
#include "grpcpp/impl/service_type.h"
#include "pkg/portune/grpcserver/call_pipeline.h"
#include "pkg/utils/httpserver/worker_pool.h"

namespace vorn::portune::grpcserver {

class GrpcDoor {
 public:
  // `pipeline` outlives the door and serves already (its table is final).
  // The workers are sized as the REST door's are: a thread per core, more
  // for calls that wait.
  explicit GrpcDoor(const CallPipeline& pipeline);
  // After the server has shut down: no call is running.
  ~GrpcDoor();

  // What to register with the server builder.
  const std::vector<std::unique_ptr<grpc::Service>>& Services() const { return services_; }
  grpc::CallbackGenericService* Fallback() const { return fallback_.get(); }

 private:
  utils::httpserver::WorkerPool workers_;  // outlives the services' calls
  std::vector<std::unique_ptr<grpc::Service>> services_;
  std::unique_ptr<grpc::CallbackGenericService> fallback_;
};

}  // namespace vorn::portune::grpcserver
