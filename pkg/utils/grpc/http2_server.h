// The server side of unary gRPC over plaintext HTTP/2 (prior knowledge). A
// few I/O threads, one per core, each read the connections dealt to it and
// hand every whole request to the service on that thread; the service
// answers at once or later from a thread of its own, which then writes the
// answer itself.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "pkg/utils/grpc/http2_server_session.h"
#include "pkg/utils/grpc/server_call.h"
#include "pkg/utils/httpserver/held_port.h"

namespace vorn::utils::grpc {

struct Http2ServerOptions {
  // "" for every interface (IPv6 and IPv4), else an address or host name.
  std::string host;
  int port = 0;  // 0 picks a free port
  int io_threads = 0;  // 0: one per core this process may run on
  ServerLimits limits;
};

class Http2Server {
 public:
  // Binds and serves `service`, which outlives the server. The error reads
  // "listen tcp <address>: <step>: <cause>" ("bind: address already in use").
  static absl::StatusOr<std::unique_ptr<Http2Server>> Listen(Http2ServerOptions options, UnaryService& service);
  // Listens on `port`, bound earlier, and serves; the options' host and port
  // are not used. The error reads "listen tcp <address>: listen: <cause>".
  static absl::StatusOr<std::unique_ptr<Http2Server>> Listen(httpserver::HeldPort port, Http2ServerOptions options,
                                                             UnaryService& service);
  virtual ~Http2Server() = default;

  virtual int Port() const = 0;
  // Answer bytes the connections hold now, waiting for window or being
  // written: what the server's bound on them counts.
  virtual uint64_t HeldAnswerBytes() const = 0;
  // Takes no more connections or calls, waits until every call handed to
  // the service has been answered and let go of, then closes the
  // connections.
  virtual void Shutdown() = 0;
  // Blocks until Shutdown.
  virtual void Wait() = 0;
};

}  // namespace vorn::utils::grpc
