// The gRPC front door. Each registered service is served by a service of
// its own over raw request bytes, run on the RPC library's own call threads
// (a handler may block); one generic service behind them answers the calls
// of methods and services the server does not have. Both decode the request
// of the method the path names and run it through the call pipeline.
#pragma once

#include <memory>
#include <vector>

#include "grpcpp/generic/async_generic_service.h"
#include "grpcpp/impl/service_type.h"
#include "pkg/portune/grpcserver/call_pipeline.h"

namespace vorn::portune::grpcserver {

class GrpcDoor {
 public:
  // `pipeline` outlives the door and serves already (its table is final).
  explicit GrpcDoor(const CallPipeline& pipeline);
  ~GrpcDoor();

  // What to register with the server builder.
  const std::vector<std::unique_ptr<grpc::Service>>& Services() const { return services_; }
  grpc::CallbackGenericService* Fallback() const { return fallback_.get(); }

 private:
  std::vector<std::unique_ptr<grpc::Service>> services_;
  std::unique_ptr<grpc::CallbackGenericService> fallback_;
};

}  // namespace vorn::portune::grpcserver
