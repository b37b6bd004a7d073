/*
 * Binds the server port and runs the gRPC server on it. Bind checks and holds the port, the second
 * Listen builds the door over the pipeline and the HTTP/2 server over the door, and the first
 * Listen does both in one call. Failures on the way come back as Unavailable with the address in
 * the text.
 */
#include "pkg/portune/grpcserver/rpc_server.h"

#include "absl/strings/str_cat.h"
#include "pkg/utils/httpserver/idle_thread_hook.h"

namespace vorn::portune::grpcserver {

// A colon in the host marks it as IPv6: "::1" with port 9000 gives "[::1]:9000", an empty host
// gives ":9000".
std::string ListenAddress(std::string_view host, int64_t port) {
  if (host.find(':') != std::string_view::npos) return absl::StrCat("[", std::string(host), "]:", port);
  return absl::StrCat(std::string(host), ":", port);
}

namespace {

absl::Status Failed(const std::string& address, const std::string& cause) {
  return absl::UnavailableError(absl::StrCat("listening on port ", address, " falied: ", cause));
}

}  // namespace

absl::StatusOr<utils::httpserver::HeldPort> RpcServer::Bind(std::string_view host, int64_t port) {
  const std::string address = ListenAddress(host, port);
  // Checked while the port is still 64 bits wide: cast to a 32-bit int first, 4294967376 would
  // pass as port 80. Port 0 is let through.
  if (port < 0 || port > 65535) return Failed(address, absl::StrCat("listen tcp: address ", port, ": invalid port"));
  auto held = utils::httpserver::HeldPort::Bind(std::string(host), static_cast<int>(port));
  if (!held.ok()) return Failed(address, std::string(held.status().message()));
  return held;
}

absl::StatusOr<std::unique_ptr<RpcServer>> RpcServer::Listen(const CallPipeline& pipeline, std::string_view host,
                                                             int64_t port) {
  auto held = Bind(host, port);
  if (!held.ok()) return held.status();
  return Listen(pipeline, std::move(*held));
}

absl::StatusOr<std::unique_ptr<RpcServer>> RpcServer::Listen(const CallPipeline& pipeline,
                                                             utils::httpserver::HeldPort port) {
  // Read before the port is moved into the server, as the error texts below need it.
  const std::string address = port.Address();
  // On the heap, so that the door stays where the server refers to it when the pointer moves into
  // RpcServer.
  auto door = std::make_unique<GrpcDoor>(pipeline);
  auto server = utils::grpc::Http2Server::Listen(std::move(port), {}, *door);
  if (!server.ok()) return Failed(address, std::string(server.status().message()));
  // On this return the server is destroyed before the door, in reverse order of declaration.
  if (!pipeline.Serving()) return Failed(address, "the call pipeline is not serving");
  return std::make_unique<RpcServer>(std::move(door), std::move(*server));
}

// Runs before the members are destroyed, so calls end while the door still exists. After an
// explicit Shutdown this is a second one.
RpcServer::~RpcServer() { Shutdown(); }

void RpcServer::Wait() {
  // The caller has started the server and now only waits.
  utils::httpserver::RunIdleThreadHook();
  server_->Wait();
}

void RpcServer::Shutdown() { server_->Shutdown(); }

}  // namespace vorn::portune::grpcserver
