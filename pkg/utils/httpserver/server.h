// A small HTTP/1.1 server for the programs' listeners (gateway, webhook,
// probes, profiling). Sockets are read asynchronously by a few I/O threads;
// each request is handed once to a worker thread, which runs the handler and
// writes the answer itself (or starts it on the I/O thread, which hands it
// to a worker only if it may wait; see
// ServerOptions::start_handlers_on_io_thread). Handlers may block (upstream calls, long-lived
// streams) without stalling other connections: the workers are about one per
// core, and a handler running long stops counting against them. A request
// line, header field or header block too large gets 431; a request that finds
// every worker busy and the waiting queue full gets 503 at once. Answers that
// wait for readers are bounded in bytes; a full file table pauses accepting.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "pkg/utils/httpserver/held_port.h"

namespace boost::asio::ssl {
class context;
}

namespace vorn::utils::httpserver {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method;
  // The request target exactly as sent (path and query, still escaped).
  std::string target;
  std::string path;   // escaped path part of target
  std::string query;  // text after '?', without it
  std::vector<Header> headers;
  std::string body;
  std::string remote_address;  // peer IP, without port or brackets
  uint16_t remote_port = 0;
  bool tls = false;
  unsigned version = 11;  // HTTP version, major * 10 + minor

  // First value of a header, matched without regard to case; empty if absent.
  std::string_view HeaderValue(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

// Handed to a handler. Headers and status can change until the first Flush;
// Write buffers, Flush sends what is buffered and switches to a chunked stream.
// Methods are called from the handler's thread only.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual void SetStatus(int status) = 0;
  virtual int Status() const = 0;
  // Replaces every value of the header.
  virtual void SetHeader(std::string_view name, std::string_view value) = 0;
  virtual void AddHeader(std::string_view name, std::string_view value) = 0;
  virtual void DeleteHeader(std::string_view name) = 0;
  virtual std::string_view GetHeader(std::string_view name) const = 0;
  // False once the peer is gone; later writes are dropped.
  virtual bool Write(std::string_view data) = 0;
  // Writes `pieces` one after another, as Write would their joined text.
  // `keep` holds what they point into: a writer that sends them as they
  // are, uncopied, keeps it until they are out.
  virtual bool WriteShared(std::span<const std::string_view> pieces, std::shared_ptr<const void> keep) {
    (void)keep;
    for (std::string_view piece : pieces) {
      if (!Write(piece)) return false;
    }
    return true;
  }
  virtual bool Flush() = 0;
  virtual size_t BytesWritten() const = 0;
  virtual bool HeadersSent() const = 0;
  // Drops the connection when the handler returns, without ending a chunked
  // stream cleanly (the peer sees a broken transfer).
  virtual void Abort() {}
  // True when the peer has closed its side; lets a handler that waits for
  // data to send (a watch) notice a client that went away.
  virtual bool PeerClosed() const { return false; }
  // A trailer field sent after the body; only a chunked stream (after Flush)
  // carries trailers, the fields announced in a "Trailer" header beforehand.
  virtual void AddTrailer(std::string_view /*name*/, std::string_view /*value*/) {}
  // What a handler that hands its call off leaves to go on with it.
  using Resume = std::function<void(ResponseWriter&)>;
  // With ServerOptions::start_handlers_on_io_thread, called by a handler that
  // may wait before it waits or sends, and returned from at once: on an I/O
  // thread, which must never wait, `resume` goes on with the call later, on
  // a worker, with a fresh writer, keeping what the handler found so far;
  // on a worker, or once anything was sent, it runs here and now with this
  // writer.
  virtual void HandOff(Resume resume) { resume(*this); }
};

using Handler = std::function<void(const Request&, ResponseWriter&)>;

struct ServerOptions {
  // Host to bind: "" or "0.0.0.0" / "::" for all interfaces, an IP literal
  // or a host name.
  std::string host;
  int port = 0;  // 0 picks a free port
  // Limit for reading the headers of each request: from the connection's
  // start for the first, from its first byte for a later one on a kept-alive
  // connection. Zero means none (a later request then has the idle timeout).
  std::chrono::milliseconds read_header_timeout{0};
  // Limit for reading a whole body once its headers are in; past it the
  // connection is closed. Zero means none.
  std::chrono::milliseconds read_body_timeout{std::chrono::seconds(60)};
  // How long a kept-alive connection may wait for its next request.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(120)};
  // Bodies larger than this are refused with 413 before they are read whole.
  uint64_t max_body_bytes = 4u << 20;
  int io_threads = 0;       // 0: one per core, at most 4
  // Threads kept for handlers. 0: one per core this process may run on.
  int worker_threads = 0;
  // Handlers running at once. Past `worker_threads`, a thread is added only
  // for a request that waits while handlers run long (watches, slow upstream
  // calls); further requests wait.
  int max_workers = 1024;
  // Requests that may wait while every worker is busy; the next ones get a
  // 503 at once. 0: 16 per core.
  int max_queued = 0;
  // Start each handler on the I/O thread that read its request, saving the
  // hand-off to a worker for answers that never wait (from caches); a handler
  // that may wait asks for a worker with ResponseWriter::HandOff. Probes keep
  // their threads.
  bool start_handlers_on_io_thread = false;
  // Paths served by a few threads of their own, so that probes never wait
  // behind busy handlers.
  std::vector<std::string> probe_paths = {"/healthz", "/readyz"};
  // Serve TLS with this context when set.
  std::shared_ptr<boost::asio::ssl::context> tls;
  // Bytes of answers that may wait for slow readers, over all connections;
  // past it, the connections whose answers moved least recently are closed.
  // 0: no bound.
  uint64_t max_waiting_answer_bytes = 64u << 20;
};

class Server {
 public:
  // Binds and starts serving at once. The error names the address.
  static absl::StatusOr<std::unique_ptr<Server>> Start(ServerOptions options, Handler handler);
  // Listens on `port`, bound earlier, and serves; the options' host and
  // port are not used.
  static absl::StatusOr<std::unique_ptr<Server>> Start(HeldPort port, ServerOptions options, Handler handler);
  virtual ~Server() = default;
  // The bound port (useful with port 0).
  virtual int Port() const = 0;
  // Stops accepting and closes open connections; waits for I/O threads.
  virtual void Shutdown() = 0;
  // Blocks until Shutdown.
  virtual void Wait() = 0;
};

// "[host]:port" for IPv6 literals, "host:port" otherwise, ":port" for "".
std::string JoinHostPort(std::string_view host, int port);

// Canonical status text ("OK", "Not Found", ...); empty when unknown.
std::string_view StatusText(int status);

}  // namespace vorn::utils::httpserver
