#include "pkg/utils/httpserver/held_port.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "absl/strings/str_cat.h"
#include "pkg/utils/httpserver/server.h"

namespace vorn::utils::httpserver {
namespace {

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

// A bound socket of `host` and `port`; the error is "<step>: <cause>", and
// `bind_error` the bind's errno when that step failed.
absl::StatusOr<Bound> BindSocket(const std::string& host, int port, bool reuse_address, int& bind_error) {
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
    return BindSocket("0.0.0.0", port, reuse_address, bind_error);
  }
  if (fd < 0) return absl::UnavailableError(absl::StrCat("socket: ", ErrnoText(errno)));
  const int one = 1, zero = 0;
  if (reuse_address) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (family == AF_INET6 && (any || host == "::")) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof(zero));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    const int err = errno;
    bind_error = err;
    ::close(fd);
    return absl::UnavailableError(absl::StrCat("bind: ", ErrnoText(err)));
  }
  return Bound{fd, family == AF_INET6};
}

}  // namespace

absl::StatusOr<HeldPort> HeldPort::Bind(const std::string& host, int port) {
  HeldPort held;
  held.address_ = JoinHostPort(host, port);
  // Without SO_REUSEADDR the port is this socket's alone until it listens:
  // no other socket binds it, not even one that sets the option. Only a
  // port that connections of an earlier run still hold in TIME_WAIT needs
  // the option at the bind; a socket that sets it too could then bind
  // beside this one until it listens, and whichever listens second fails.
  int bind_error = 0;
  auto bound = BindSocket(host, port, false, bind_error);
  if (!bound.ok() && bind_error == EADDRINUSE) bound = BindSocket(host, port, true, bind_error);
  if (!bound.ok()) return absl::UnavailableError(absl::StrCat("listen tcp ", held.address_, ": ", bound.status().message()));
  held.fd_ = bound->fd;
  held.v6_ = bound->v6;
  sockaddr_storage local{};
  socklen_t len = sizeof(local);
  if (::getsockname(held.fd_, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
    held.port_ = ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                                                   : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
  }
  return held;
}

HeldPort::HeldPort(HeldPort&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      port_(other.port_),
      v6_(other.v6_),
      address_(std::move(other.address_)) {}

HeldPort& HeldPort::operator=(HeldPort&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    port_ = other.port_;
    v6_ = other.v6_;
    address_ = std::move(other.address_);
  }
  return *this;
}

HeldPort::~HeldPort() {
  if (fd_ >= 0) ::close(fd_);
}

absl::Status HeldPort::Listen() {
  if (fd_ < 0) return absl::FailedPreconditionError(absl::StrCat("listen tcp ", address_, ": listen: no bound socket"));
  // Listening, the port stays this socket's alone; its connections then
  // linger in a state that lets the next run bind the port again.
  const int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (::listen(fd_, SOMAXCONN) != 0) {
    return absl::UnavailableError(absl::StrCat("listen tcp ", address_, ": listen: ", ErrnoText(errno)));
  }
  return absl::OkStatus();
}

int HeldPort::Release() { return std::exchange(fd_, -1); }

}  // namespace vorn::utils::httpserver
