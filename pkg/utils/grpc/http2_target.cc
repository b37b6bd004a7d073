#include "pkg/utils/grpc/http2_target.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "absl/status/status.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/string_view.h"
#include "absl/strings/strip.h"

namespace vorn::utils::grpc {
namespace {

absl::Status Invalid(const std::string& target) {
  return absl::InvalidArgumentError(absl::StrCat("the target uri is not valid: \"", target, "\""));
}

// "host:port" or "[v6]:port"; the port may be missing.
absl::StatusOr<Http2Target> HostPort(absl::string_view text, const std::string& target) {
  Http2Target out;
  out.authority = std::string(text);
  if (absl::StartsWith(text, "[")) {
    const size_t close = text.find(']');
    if (close == absl::string_view::npos) return Invalid(target);
    out.host = std::string(text.substr(1, close - 1));
    absl::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return Invalid(target);
      out.port = std::string(rest.substr(1));
    }
  } else {
    const size_t colon = text.rfind(':');
    if (colon != absl::string_view::npos && text.find(':') != colon) return Invalid(target);  // a bare v6 address
    out.host = std::string(text.substr(0, colon));
    if (colon != absl::string_view::npos) out.port = std::string(text.substr(colon + 1));
  }
  if (out.host.empty()) return Invalid(target);
  if (out.port.empty()) {
    out.port = "443";
    out.authority = absl::StrCat(out.authority, out.authority.back() == ':' ? "" : ":", "443");
  }
  for (char c : out.port) {
    if (c < '0' || c > '9') return Invalid(target);
  }
  return out;
}

int OpenSocket(int family) {
  return ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

// Connects fd to addr by deadline; 0 or the errno that ended it.
int ConnectBy(int fd, const sockaddr* addr, socklen_t len, std::chrono::steady_clock::time_point deadline) {
  if (::connect(fd, addr, len) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count() + 1, 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) continue;
    int err = 0;
    socklen_t err_len = sizeof(err);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &err_len) != 0) return errno;
    return err;
  }
}

absl::Status ConnectFailed(const std::string& where, int err) {
  return absl::UnavailableError(absl::StrCat("failed to connect to all addresses; last error: UNKNOWN: ", where,
                                             ": Failed to connect to remote host: ", std::strerror(err)));
}

}  // namespace

absl::StatusOr<Http2Target> ParseHttp2Target(const std::string& target) {
  absl::string_view text = target;
  if (absl::ConsumePrefix(&text, "unix:")) {
    absl::ConsumePrefix(&text, "//");
    if (text.empty() || text.size() >= sizeof(sockaddr_un{}.sun_path)) return Invalid(target);
    return Http2Target{.unix_path = std::string(text), .host = {}, .port = {}, .authority = "localhost"};
  }
  if (const bool v4 = absl::ConsumePrefix(&text, "ipv4:"); v4 || absl::ConsumePrefix(&text, "ipv6:")) {
    text = text.substr(0, text.find(','));
    absl::ConsumePrefix(&text, "//");
    absl::StatusOr<Http2Target> out = HostPort(text, target);
    if (!out.ok()) return out;
    // These name addresses, not hosts.
    unsigned char addr[sizeof(in6_addr)];
    if (::inet_pton(v4 ? AF_INET : AF_INET6, out->host.c_str(), addr) != 1) return Invalid(target);
    return out;
  }
  if (absl::ConsumePrefix(&text, "dns:")) {
    // "dns:///host" or "dns://authority/host": the name server part is not ours to choose.
    if (absl::ConsumePrefix(&text, "//")) {
      const size_t slash = text.find('/');
      if (slash == absl::string_view::npos) return Invalid(target);
      text = text.substr(slash + 1);
    }
  } else if (text.find("://") != absl::string_view::npos) {
    return Invalid(target);
  }
  return HostPort(text, target);
}

absl::StatusOr<int> ConnectHttp2Target(const Http2Target& target, std::chrono::steady_clock::time_point deadline) {
  if (!target.unix_path.empty()) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, target.unix_path.data(), target.unix_path.size());
    const int fd = OpenSocket(AF_UNIX);
    if (fd < 0) return ConnectFailed("unix:" + target.unix_path, errno);
    if (const int err = ConnectBy(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr), deadline); err != 0) {
      ::close(fd);
      return ConnectFailed("unix:" + target.unix_path, err);
    }
    return fd;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(target.host.c_str(), target.port.c_str(), &hints, &found); rc != 0) {
    return absl::UnavailableError(absl::StrCat("DNS resolution failed for ", target.authority, ": ", gai_strerror(rc)));
  }
  int last_err = ECONNREFUSED;
  std::string last_where = target.authority;
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    const int fd = OpenSocket(ai->ai_family);
    if (fd < 0) {
      last_err = errno;
      continue;
    }
    char host[NI_MAXHOST] = "";
    ::getnameinfo(ai->ai_addr, ai->ai_addrlen, host, sizeof(host), nullptr, 0, NI_NUMERICHOST);
    last_where = absl::StrCat(ai->ai_family == AF_INET6 ? "ipv6:[" : "ipv4:", host, ai->ai_family == AF_INET6 ? "]" : "",
                              ":", target.port);
    last_err = ConnectBy(fd, ai->ai_addr, ai->ai_addrlen, deadline);
    if (last_err == 0) {
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      ::freeaddrinfo(found);
      return fd;
    }
    ::close(fd);
    if (last_err == ETIMEDOUT && std::chrono::steady_clock::now() >= deadline) break;
  }
  ::freeaddrinfo(found);
  return ConnectFailed(last_where, last_err);
}

}  // namespace vorn::utils::grpc
