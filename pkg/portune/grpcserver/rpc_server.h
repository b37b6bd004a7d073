// The listener of the server port and the gRPC server behind it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "pkg/portune/grpcserver/call_pipeline.h"
#include "pkg/portune/grpcserver/grpc_door.h"
#include "pkg/utils/grpc/http2_server.h"

namespace vorn::portune::grpcserver {

// The listen address as the logs name it: ":<port>" for all interfaces
// (`host` empty), else "<host>:<port>" ("[<host>]:<port>" for IPv6).
std::string ListenAddress(std::string_view host, int64_t port);

class RpcServer {
 public:
  // Listens on TCP and serves `pipeline` (which outlives the server) through
  // the gRPC door, in plaintext, with the default limits: requests up to
  // 4 MiB, no keep-alive policy beyond the default one. The error reads
  // "listening on port <address> falied: <cause>".
  static absl::StatusOr<std::unique_ptr<RpcServer>> Listen(const CallPipeline& pipeline, std::string_view host,
                                                           int64_t port);
  // Binds the port without listening: it is held from now on, and refuses
  // connections until Listen. The error reads as Listen's.
  static absl::StatusOr<utils::httpserver::HeldPort> Bind(std::string_view host, int64_t port);
  // Listens on a port that Bind holds, and serves.
  static absl::StatusOr<std::unique_ptr<RpcServer>> Listen(const CallPipeline& pipeline,
                                                           utils::httpserver::HeldPort port);
  RpcServer(std::unique_ptr<GrpcDoor> door, std::unique_ptr<utils::grpc::Http2Server> server)
      : door_(std::move(door)), server_(std::move(server)) {}
  ~RpcServer();

  int Port() const { return server_->Port(); }
  // Blocks until Shutdown.
  void Wait();
  // Stops accepting and waits for running calls.
  void Shutdown();

 private:
  std::unique_ptr<GrpcDoor> door_;  // outlives server_
  std::unique_ptr<utils::grpc::Http2Server> server_;
};

}  // namespace vorn::portune::grpcserver
