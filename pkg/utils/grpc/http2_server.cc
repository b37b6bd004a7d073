#include "pkg/utils/grpc/http2_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>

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

// The system's error text the way the process reports it elsewhere:
// "address already in use", "permission denied".
std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

struct Bound {
  int fd = -1;
  bool v6 = false;
};

// A listening socket of `host` and `port`; the error is "<step>: <cause>".
absl::StatusOr<Bound> BindListener(const std::string& host, int port) {
  sockaddr_storage addr{};
  socklen_t len = 0;
  bool any = false;
  if (host.empty() || host == "::") {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&addr);
    a6->sin6_family = AF_INET6;
    a6->sin6_addr = in6addr_any;
    a6->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof(sockaddr_in6);
    any = host.empty();
  } else if (sockaddr_in a4{}; ::inet_pton(AF_INET, host.c_str(), &a4.sin_addr) == 1) {
    a4.sin_family = AF_INET;
    a4.sin_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&addr, &a4, sizeof(a4));
    len = sizeof(a4);
  } else if (sockaddr_in6 a6{}; ::inet_pton(AF_INET6, host.c_str(), &a6.sin6_addr) == 1) {
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&addr, &a6, sizeof(a6));
    len = sizeof(a6);
  } else {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0 || found == nullptr) {
      return absl::UnavailableError(absl::StrCat("lookup ", host, ": ", ::gai_strerror(rc)));
    }
    std::memcpy(&addr, found->ai_addr, found->ai_addrlen);
    len = found->ai_addrlen;
    ::freeaddrinfo(found);
    if (addr.ss_family == AF_INET) {
      reinterpret_cast<sockaddr_in*>(&addr)->sin_port = htons(static_cast<uint16_t>(port));
    } else {
      reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port = htons(static_cast<uint16_t>(port));
    }
  }
  const int family = addr.ss_family;
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 && any && errno == EAFNOSUPPORT) {
    // No IPv6 on this machine: every interface means every IPv4 one.
    return BindListener("0.0.0.0", port);
  }
  if (fd < 0) return absl::UnavailableError(absl::StrCat("socket: ", ErrnoText(errno)));
  auto fail = [fd](const char* step) {
    const int err = errno;
    ::close(fd);
    return absl::UnavailableError(absl::StrCat(step, ": ", ErrnoText(err)));
  };
  const int one = 1, zero = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (family == AF_INET6 && any) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof(zero));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) return fail("bind");
  if (::listen(fd, SOMAXCONN) != 0) return fail("listen");
  return Bound{fd, family == AF_INET6};
}

class Http2ServerImpl final : public Http2Server {
 public:
  Http2ServerImpl(const Http2ServerOptions& options, UnaryService& service)
      : shared_(std::make_shared<ServerShared>(service, options.limits)),
        contexts_(options.io_threads > 0 ? options.io_threads : httpserver::UsableCores()),
        acceptor_(contexts_.at(0)),
        accept_(contexts_, acceptor_, "grpc",
                [this](size_t index, tcp::socket socket) { Open(index, std::move(socket)); }) {}

  ~Http2ServerImpl() override { Shutdown(); }

  absl::Status Listen(const Http2ServerOptions& options) {
    auto bound = BindListener(options.host, options.port);
    if (!bound.ok()) {
      return absl::UnavailableError(absl::StrCat("listen tcp ", httpserver::JoinHostPort(options.host, options.port),
                                                 ": ", bound.status().message()));
    }
    boost::system::error_code ec;
    acceptor_.assign(bound->v6 ? tcp::v6() : tcp::v4(), bound->fd, ec);
    if (ec) {
      ::close(bound->fd);
      return absl::UnavailableError(absl::StrCat("listen tcp ", httpserver::JoinHostPort(options.host, options.port),
                                                 ": ", ec.message()));
    }
    port_ = acceptor_.local_endpoint().port();
    contexts_.Prepare();
    accept_.Start();
    return absl::OkStatus();
  }

  int Port() const override { return port_; }
  uint64_t HeldAnswerBytes() const override { return shared_->held.Bytes(); }

  void Shutdown() override {
    std::call_once(shutdown_once_, [this] {
      std::vector<std::weak_ptr<Http2ServerSession>> sessions;
      {
        std::lock_guard lock(sessions_mu_);
        stopping_ = true;
        sessions.swap(sessions_);
      }
      accept_.Stop();
      for (const auto& weak : sessions) {
        if (auto session = weak.lock()) RetireServerSession(session);
      }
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
    if (sessions_.size() >= 2 * live_after_prune_ + 64) {
      std::erase_if(sessions_, [](const auto& weak) { return weak.expired(); });
      live_after_prune_ = sessions_.size();
    }
    sessions_.push_back(StartServerSession(shared_, contexts_.Load(index), std::move(socket)));
  }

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
  auto server = std::make_unique<Http2ServerImpl>(options, service);
  if (absl::Status st = server->Listen(options); !st.ok()) return st;
  return std::unique_ptr<Http2Server>(std::move(server));
}

}  // namespace vorn::utils::grpc
