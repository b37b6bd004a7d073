#include "pkg/portune/grpcserver/rpc_server.h"

#include "absl/strings/str_cat.h"
#include "pkg/utils/httpserver/idle_thread_hook.h"

namespace vorn::portune::grpcserver {

std::string ListenAddress(std::string_view host, int64_t port) {
  if (host.find(':') != std::string_view::npos) return absl::StrCat("[", std::string(host), "]:", port);
  return absl::StrCat(std::string(host), ":", port);
}

absl::StatusOr<std::unique_ptr<RpcServer>> RpcServer::Listen(const CallPipeline& pipeline, std::string_view host,
                                                             int64_t port) {
  const std::string address = ListenAddress(host, port);
  auto failed = [&address](const std::string& cause) {
    return absl::UnavailableError(absl::StrCat("listening on port ", address, " falied: ", cause));
  };
  if (port < 0 || port > 65535) return failed(absl::StrCat("listen tcp: address ", port, ": invalid port"));
  auto door = std::make_unique<GrpcDoor>(pipeline);
  auto server = utils::grpc::Http2Server::Listen({.host = std::string(host), .port = static_cast<int>(port)}, *door);
  if (!server.ok()) return failed(std::string(server.status().message()));
  if (!pipeline.Serving()) return failed("the call pipeline is not serving");
  return std::make_unique<RpcServer>(std::move(door), std::move(*server));
}

RpcServer::~RpcServer() { Shutdown(); }

void RpcServer::Wait() {
  // The caller has started the server and now only waits.
  utils::httpserver::RunIdleThreadHook();
  server_->Wait();
}

void RpcServer::Shutdown() { server_->Shutdown(); }

}  // namespace vorn::portune::grpcserver
