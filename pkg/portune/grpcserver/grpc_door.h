// The gRPC front door: the service the server port's HTTP/2 transport hands
// each call to. It finds the method the path names, decodes the request,
// runs it through the call pipeline (a handler may block) and gives the
// answer. A method declared as answered from caches runs on the I/O thread
// that read it, which costs less than a hand-over; any other goes to the
// door's workers, bounded as the REST door's are: a call that finds them all
// busy and their queue full ends at once with UNAVAILABLE. A call the caller
// cancels, or whose deadline passes, cancels the call's context.
#pragma once

#include <memory>

#include "pkg/portune/grpcserver/call_pipeline.h"
#include "pkg/utils/grpc/server_call.h"
#include "pkg/utils/httpserver/worker_pool.h"

namespace vorn::portune::grpcserver {

class Refusals;

class GrpcDoor final : public utils::grpc::UnaryService {
 public:
  // `pipeline` outlives the door and serves already (its table is final).
  // The workers are sized as the REST door's are: a thread per core, more
  // for calls that wait.
  explicit GrpcDoor(const CallPipeline& pipeline);
  // Waits for the calls its workers run.
  ~GrpcDoor() override;
  GrpcDoor(const GrpcDoor&) = delete;
  GrpcDoor& operator=(const GrpcDoor&) = delete;

  void Serve(std::shared_ptr<utils::grpc::ServerCall> call) override;

 private:
  const CallPipeline& pipeline_;
  std::unique_ptr<Refusals> refusals_;
  utils::httpserver::WorkerPool workers_;  // the calls it runs hold refusals_ and pipeline_
};

}  // namespace vorn::portune::grpcserver
