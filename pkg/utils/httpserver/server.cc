/*
 * Assembles a listening HTTP server from shared state, I/O contexts, an acceptor and an accept
 * loop, and takes it apart in a fixed order. Start binds a port unless given one, builds the
 * server and has Listen adopt the socket; from then on the accept loop passes new sockets to
 * StartConnection. Shutdown ends accepting, drains both worker pools, stops the contexts and
 * finally wakes Wait.
 */
#include "pkg/utils/httpserver/server.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/status.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

#include "absl/status/status.h"
#include "glog/logging.h"
#include "pkg/utils/httpserver/accept_loop.h"
#include "pkg/utils/httpserver/connection.h"
#include "pkg/utils/httpserver/idle_thread_hook.h"
#include "pkg/utils/httpserver/io_contexts.h"
#include "pkg/utils/httpserver/server_shared.h"

namespace vorn::utils::httpserver {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

class ServerImpl final : public Server {
 public:
  // Members are built in declaration order, which this list relies on: contexts_ reads the options
  // in shared_, and acceptor_ and accept_ use contexts_.
  ServerImpl(ServerOptions options, Handler handler)
      : shared_(std::make_shared<ServerShared>(std::move(options), std::move(handler))),
        contexts_(shared_->options.io_threads),
        acceptor_(contexts_.at(0)),
        accept_(contexts_, acceptor_, "http", [this](size_t index, tcp::socket socket) {
          StartConnection(shared_, contexts_.Load(index), std::move(socket));
        }) {}

  ~ServerImpl() override { Shutdown(); }

  absl::Status Listen(HeldPort port) {
    if (absl::Status st = port.Listen(); !st.ok()) return st;
    const bool v6 = port.V6();
    const std::string address = port.Address();
    beast::error_code ec;
    acceptor_.assign(v6 ? tcp::v6() : tcp::v4(), port.Release(), ec);
    if (ec) return absl::UnavailableError("listen tcp " + address + ": " + ec.message());
    // Asked of the socket, not taken from the options, so that port 0 yields the port really
    // bound. Accepting starts last, once this is set.
    port_ = acceptor_.local_endpoint().port();
    contexts_.Prepare();
    accept_.Start();
    return absl::OkStatus();
  }

  int Port() const override { return port_; }

  void Shutdown() override {
    // The destructor calls this again after an explicit Shutdown; call_once makes that harmless
    // and holds a concurrent caller until the first is done. A handler must not call it, as
    // WaitIdle would wait for that handler.
    std::call_once(shutdown_once_, [this] {
      shared_->stopping = true;
      accept_.Stop();
      // Handlers still running hold sessions whose sockets belong to the I/O
      // context: let them end (their writes fail from now on) before it stops.
      shared_->workers.WaitIdle();
      shared_->probes.WaitIdle();
      contexts_.Stop();
      std::lock_guard lock(wait_mu_);
      stopped_ = true;
      wait_cv_.notify_all();
    });
  }

  void Wait() override {
    // The caller has started the server and now only waits.
    RunIdleThreadHook();
    std::unique_lock lock(wait_mu_);
    // The predicate, checked under wait_mu_, lets a Wait that begins after Shutdown return at
    // once.
    wait_cv_.wait(lock, [this] { return stopped_; });
  }

 private:
  std::shared_ptr<ServerShared> shared_;
  IoContexts contexts_;
  tcp::acceptor acceptor_;
  AcceptLoop accept_;
  int port_ = 0;
  std::once_flag shutdown_once_;
  std::mutex wait_mu_;
  std::condition_variable wait_cv_;
  bool stopped_ = false;
};

}  // namespace

// The view points into headers, so it lasts only while they stay unchanged. An empty result may
// also be a header sent without a value; HasHeader tells the two apart.
std::string_view Request::HeaderValue(std::string_view name) const {
  for (const auto& h : headers) {
    if (beast::iequals(h.name, beast::string_view(name.data(), name.size()))) return h.value;
  }
  return {};
}

bool Request::HasHeader(std::string_view name) const {
  for (const auto& h : headers) {
    if (beast::iequals(h.name, beast::string_view(name.data(), name.size()))) return true;
  }
  return false;
}

absl::StatusOr<std::unique_ptr<Server>> Server::Start(ServerOptions options, Handler handler) {
  auto port = HeldPort::Bind(options.host, options.port);
  if (!port.ok()) return port.status();
  return Start(std::move(*port), std::move(options), std::move(handler));
}

absl::StatusOr<std::unique_ptr<Server>> Server::Start(HeldPort port, ServerOptions options, Handler handler) {
  auto server = std::make_unique<ServerImpl>(std::move(options), std::move(handler));
  // On failure the server is destroyed here and its destructor runs Shutdown, so the stop calls
  // must cope with an accept loop that never started.
  if (auto st = server->Listen(std::move(port)); !st.ok()) return st;
  return std::unique_ptr<Server>(std::move(server));
}

std::string JoinHostPort(std::string_view host, int port) {
  // Any colon marks an IPv6 literal, so host must come without brackets or port.
  if (host.find(':') != std::string_view::npos) return "[" + std::string(host) + "]:" + std::to_string(port);
  return std::string(host) + ":" + std::to_string(port);
}

std::string_view StatusText(int status) {
  auto sv = http::obsolete_reason(static_cast<http::status>(status));
  // Beast's placeholder for codes it does not know, such as 299, becomes an empty view.
  if (sv == "<unknown-status>") return {};
  return std::string_view(sv.data(), sv.size());
}

}  // namespace vorn::utils::httpserver
