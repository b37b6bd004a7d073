// The gRPC front door. Each registered service is served by a service of
// its own over raw request bytes through the RPC library's asynchronous
// API; one generic service behind them answers the calls of methods and
// services the server does not have. A few threads, each with a completion
// queue of its own, take the calls, which must never block them: a call is
// handed to the door's workers, which decode the request of the method the
// path names, run it through the call pipeline (a handler may block) and
// finish the call. A method declared as answered from caches is run the same
// way on the queue's thread, which costs less than the hand-over. The
// workers are bounded as the REST door's are: a call that finds them all
// busy and their queue full ends at once with UNAVAILABLE. A call the
// caller cancels, or whose deadline passes, cancels the call's context.
#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "grpcpp/completion_queue.h"
#include "grpcpp/generic/async_generic_service.h"
#include "grpcpp/impl/service_type.h"
#include "grpcpp/server_builder.h"
#include "pkg/portune/grpcserver/call_pipeline.h"
#include "pkg/utils/httpserver/worker_pool.h"

namespace vorn::portune::grpcserver {

class Refusals;

class GrpcDoor {
 public:
  // `pipeline` outlives the door and serves already (its table is final).
  // The workers are sized as the REST door's are: a thread per core, more
  // for calls that wait.
  explicit GrpcDoor(const CallPipeline& pipeline);
  // Stops, if not yet; the server it was added to is shut down already.
  ~GrpcDoor();
  GrpcDoor(const GrpcDoor&) = delete;
  GrpcDoor& operator=(const GrpcDoor&) = delete;

  // Adds the services and the completion queues to the builder.
  void AddTo(grpc::ServerBuilder& builder);
  // Once the server is built: asks for the first calls and starts the
  // queues' threads.
  void Start();
  // Once the server has shut down (no call runs any more): ends the queues'
  // threads.
  void Stop();

 private:
  const CallPipeline& pipeline_;
  utils::httpserver::WorkerPool workers_;  // outlives the calls it runs
  std::unique_ptr<Refusals> refusals_;
  std::vector<std::unique_ptr<grpc::Service>> services_;
  grpc::AsyncGenericService fallback_;
  std::vector<std::unique_ptr<grpc::ServerCompletionQueue>> queues_;
  std::vector<std::thread> threads_;
  bool stopped_ = false;
};

}  // namespace vorn::portune::grpcserver
