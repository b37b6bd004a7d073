/*
 * Runs the listening side of the server: it takes an already bound port, accepts connections
 * across a set of I/O contexts and starts a session on each. The sessions share one ServerShared,
 * which carries the service, the limits and the count of held answer bytes. The server keeps weak
 * references to the sessions, enough to retire those still alive at shutdown. Listen must succeed
 * before connections arrive, and Shutdown runs its steps once, from a direct call or the
 * destructor.
 */
#include "pkg/utils/grpc/http2_server.h"

#include <condition_variable>

#include <boost/asio/ip/tcp.hpp>

#include "absl/strings/str_cat.h"
#include "pkg/utils/httpserver/accept_loop.h"
#include "pkg/utils/httpserver/io_contexts.h"
#include "pkg/utils/httpserver/server.h"
#include "pkg/utils/httpserver/usable_cores.h"

namespace vorn::utils::grpc {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

class Http2ServerImpl final : public Http2Server {
 public:
  Http2ServerImpl(const Http2ServerOptions& options, UnaryService& service)
      : shared_(std::make_shared<ServerShared>(service, options.limits)),
        contexts_(options.io_threads > 0 ? options.io_threads : httpserver::UsableCores()),
        acceptor_(contexts_.at(0)),
        accept_(contexts_, acceptor_, "grpc",
                [this](size_t index, tcp::socket socket) { Open(index, std::move(socket)); }) {}

  ~Http2ServerImpl() override { Shutdown(); }

  absl::Status Listen(httpserver::HeldPort port) {
    if (absl::Status st = port.Listen(); !st.ok()) return st;
    const bool v6 = port.V6();
    const std::string address = port.Address();
    boost::system::error_code ec;
    // The family and address are read above because Release gives the socket up to the acceptor.
    acceptor_.assign(v6 ? tcp::v6() : tcp::v4(), port.Release(), ec);
    if (ec) return absl::UnavailableError(absl::StrCat("listen tcp ", address, ": ", ec.message()));
    // Asked of the socket, since a requested port of 0 leaves the choice to the system.
    port_ = acceptor_.local_endpoint().port();
    contexts_.Prepare();
    accept_.Start();
    return absl::OkStatus();
  }

  int Port() const override { return port_; }
  uint64_t HeldAnswerBytes() const override { return shared_->held.Bytes(); }

  void Shutdown() override {
    // A second caller blocks until the first has finished, so the destructor cannot overtake a
    // Shutdown still running.
    std::call_once(shutdown_once_, [this] {
      std::vector<std::weak_ptr<Http2ServerSession>> sessions;
      {
        // Flag and list change under one lock: a connection opened concurrently is either in the
        // swapped list or sees stopping_ and is dropped.
        std::lock_guard lock(sessions_mu_);
        stopping_ = true;
        sessions.swap(sessions_);
      }
      accept_.Stop();
      for (const auto& weak : sessions) {
        if (auto session = weak.lock()) RetireServerSession(session);
      }
      // The contexts must keep running until the last call is released, so they stop only after
      // this.
      shared_->WaitCallsReleased();
      contexts_.Stop();
      std::lock_guard lock(wait_mu_);
      stopped_ = true;
      wait_cv_.notify_all();
    });
  }

  void Wait() override {
    std::unique_lock lock(wait_mu_);
    wait_cv_.wait(lock, [this] { return stopped_; });
  }

 private:
  // On context `index`'s thread.
  void Open(size_t index, tcp::socket socket) {
    std::lock_guard lock(sessions_mu_);
    if (stopping_) return;  // closed with the socket
    // Expired entries are swept only once the list has doubled, which spreads the cost over many
    // accepts: the first sweep comes at 64 entries, and if 40 survive, the next comes at 144.
    if (sessions_.size() >= 2 * live_after_prune_ + 64) {
      std::erase_if(sessions_, [](const auto& weak) { return weak.expired(); });
      live_after_prune_ = sessions_.size();
    }
    sessions_.push_back(StartServerSession(shared_, contexts_.Load(index), std::move(socket)));
  }

  // Declaration order matters: acceptor_ is built on contexts_, and accept_ on both.
  std::shared_ptr<ServerShared> shared_;
  httpserver::IoContexts contexts_;
  tcp::acceptor acceptor_;
  httpserver::AcceptLoop accept_;
  int port_ = 0;
  std::mutex sessions_mu_;
  std::vector<std::weak_ptr<Http2ServerSession>> sessions_;  // to retire on shutdown
  size_t live_after_prune_ = 0;
  bool stopping_ = false;
  std::once_flag shutdown_once_;
  std::mutex wait_mu_;
  std::condition_variable wait_cv_;
  bool stopped_ = false;
};

}  // namespace

absl::StatusOr<std::unique_ptr<Http2Server>> Http2Server::Listen(Http2ServerOptions options, UnaryService& service) {
  auto port = httpserver::HeldPort::Bind(options.host, options.port);
  if (!port.ok()) return port.status();
  return Listen(std::move(*port), std::move(options), service);
}

absl::StatusOr<std::unique_ptr<Http2Server>> Http2Server::Listen(httpserver::HeldPort port, Http2ServerOptions options,
                                                                 UnaryService& service) {
  auto server = std::make_unique<Http2ServerImpl>(options, service);
  // On failure the server is destroyed here, so Shutdown also runs when accepting never started.
  if (absl::Status st = server->Listen(std::move(port)); !st.ok()) return st;
  return std::unique_ptr<Http2Server>(std::move(server));
}

}  // namespace vorn::utils::grpc
