// The gRPC front door: one generic service that takes every call on the
// server port, decodes the request of the method the path names and runs it
// through the call pipeline. Handlers run on worker threads and may block.
#pragma once

#include <memory>

#include "grpcpp/generic/async_generic_service.h"
#include "pkg/portune/grpcserver/call_pipeline.h"
#include "pkg/utils/httpserver/worker_pool.h"

namespace vorn::portune::grpcserver {

class GrpcDoor final : public grpc::CallbackGenericService {
 public:
  // `pipeline` outlives the door.
  GrpcDoor(const CallPipeline& pipeline, int max_workers);

  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* ctx) override;

 private:
  const CallPipeline& pipeline_;
  utils::httpserver::WorkerPool workers_;
};

}  // namespace vorn::portune::grpcserver
