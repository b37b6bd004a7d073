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
#include "pkg/utils/httpserver/connection.h"
#include "pkg/utils/httpserver/idle_thread_hook.h"
#include "pkg/utils/httpserver/io_contexts.h"
#include "pkg/utils/httpserver/server_shared.h"
#include "pkg/utils/httpserver/spare_descriptors.h"

namespace vorn::utils::httpserver {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// How long accepting pauses when the process has no descriptor left, and how
// often such failures are logged.
constexpr auto kAcceptPause = 100ms;
constexpr auto kLogInterval = 10s;

class ServerImpl final : public Server {
 public:
  ServerImpl(ServerOptions options, Handler handler)
      : shared_(std::make_shared<ServerShared>(std::move(options), std::move(handler))),
        contexts_(shared_->options.io_threads),
        acceptor_(contexts_.at(0)),
        accept_pause_(contexts_.at(0)) {}

  ~ServerImpl() override { Shutdown(); }

  absl::Status Listen() {
    const auto& o = shared_->options;
    beast::error_code ec;
    net::ip::address addr;
    if (o.host.empty() || o.host == "::") {
      addr = net::ip::address_v6::any();
    } else {
      addr = net::ip::make_address(o.host, ec);
      if (ec) return absl::InvalidArgumentError("listen tcp " + JoinHostPort(o.host, o.port) + ": invalid address");
    }
    tcp::endpoint ep(addr, static_cast<uint16_t>(o.port));
    auto fail = [&](std::string_view what) {
      return absl::UnavailableError("listen tcp " + JoinHostPort(o.host, o.port) + ": " + std::string(what) + ": " + ec.message());
    };
    acceptor_.open(ep.protocol(), ec);
    if (ec) return fail("socket");
    if (addr.is_v6()) acceptor_.set_option(net::ip::v6_only(false), ec);
    acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    acceptor_.bind(ep, ec);
    if (ec) return fail("bind");
    acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return fail("listen");
    port_ = acceptor_.local_endpoint().port();
    contexts_.Prepare();
    Accept();
    // A context's thread starts with its first connection: a listener that
    // is never busy keeps one thread, the one that accepts.
    contexts_.StartThread(0);
    return absl::OkStatus();
  }

  int Port() const override { return port_; }

  void Shutdown() override {
    std::call_once(shutdown_once_, [this] {
      shared_->stopping = true;
      net::post(contexts_.at(0), [this] {
        beast::error_code ec;
        acceptor_.close(ec);
        accept_pause_.cancel();
      });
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
    wait_cv_.wait(lock, [this] { return stopped_; });
  }

 private:
  void Accept() {
    // Connections are dealt out over the threads; each has a context of its
    // own, so a connection's steps stay on one thread and wake no other.
    const size_t index = next_context_++ % contexts_.size();
    auto& ioc = contexts_.at(index);
    try {
      acceptor_.async_accept(ioc.get_executor(), [this, index](beast::error_code ec, tcp::socket socket) {
        if (ec) {
          if (ec == net::error::operation_aborted) return;
          if (OutOfDescriptors(ec)) return PauseAccepting(ec);
          LOG(WARNING) << "http accept failed: " << ec.message();
        } else {
          try {
            socket.set_option(tcp::no_delay(true), ec);
            if (!shared_->stopping) contexts_.StartThread(index);
            StartConnection(shared_, contexts_.Load(index), std::move(socket));
          } catch (const std::exception& e) {
            // That connection only; accepting goes on.
            LOG(ERROR) << "http connection dropped: " << e.what();
          }
        }
        if (!shared_->stopping) Accept();
      });
    } catch (const boost::system::system_error& e) {
      // Starting an accept can need descriptors of its own; without them the
      // loop would end here for good.
      PauseAccepting(e.code());
    }
  }

  static bool OutOfDescriptors(const beast::error_code& ec) {
    return ec == net::error::no_descriptors || ec.value() == ENFILE || ec == net::error::no_buffer_space ||
           ec == net::error::no_memory;
  }

  // Accepting again at once would fail again at once: the spares go, the
  // connection waiting first is taken with one and closed (its client learns
  // at once), and accepting resumes after a pause once the spares can be
  // taken back. Open connections are served on.
  void PauseAccepting(const beast::error_code& ec) {
    ++accept_failures_;
    if (spare_.held()) {
      spare_.Release();
      const int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    const auto now = std::chrono::steady_clock::now();
    if (!last_accept_line_ || now - *last_accept_line_ >= kLogInterval) {
      last_accept_line_ = now;
      LOG(WARNING) << "http accept failed: " << ec.message() << " (" << std::exchange(accept_failures_, 0)
                   << " times since the last such line); accepting pauses "
                   << std::chrono::duration_cast<std::chrono::milliseconds>(kAcceptPause).count()
                   << " ms each time, open connections are served on";
    }
    accept_pause_.expires_after(kAcceptPause);
    accept_pause_.async_wait([this, ec](beast::error_code wait_ec) {
      if (wait_ec || shared_->stopping) return;
      if (!spare_.Take()) return PauseAccepting(ec);
      Accept();
    });
  }

  std::shared_ptr<ServerShared> shared_;
  IoContexts contexts_;
  size_t next_context_ = 0;  // touched by the accepting thread only
  tcp::acceptor acceptor_;
  // Touched by the accepting thread only.
  net::steady_timer accept_pause_;
  // Two: the least a pipe takes.
  SpareDescriptors spare_{2};
  int64_t accept_failures_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_accept_line_;
  int port_ = 0;
  std::once_flag shutdown_once_;
  std::mutex wait_mu_;
  std::condition_variable wait_cv_;
  bool stopped_ = false;
};

}  // namespace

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
  auto server = std::make_unique<ServerImpl>(std::move(options), std::move(handler));
  if (auto st = server->Listen(); !st.ok()) return st;
  return std::unique_ptr<Server>(std::move(server));
}

std::string JoinHostPort(std::string_view host, int port) {
  if (host.find(':') != std::string_view::npos) return "[" + std::string(host) + "]:" + std::to_string(port);
  return std::string(host) + ":" + std::to_string(port);
}

std::string_view StatusText(int status) {
  auto sv = http::obsolete_reason(static_cast<http::status>(status));
  if (sv == "<unknown-status>") return {};
  return std::string_view(sv.data(), sv.size());
}

}  // namespace vorn::utils::httpserver
