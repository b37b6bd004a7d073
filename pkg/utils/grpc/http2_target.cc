/*
 * Parses a target uri into a unix socket path or a list of host and port addresses with one
 * authority, and then dials it. Parsing touches no network: names are looked up only when
 * connecting, one address at a time and in the order given. The first socket that connects is
 * returned, still non-blocking, and belongs to the caller. One deadline covers the whole dial, so
 * a slow address leaves less time for those after it. A bad uri gives InvalidArgument, a failed
 * dial Unavailable with the text of the last failure.
 */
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
#include "absl/strings/str_split.h"
#include "absl/strings/string_view.h"
#include "absl/strings/strip.h"
#include "pkg/utils/grpc/errno_text.h"

namespace vorn::utils::grpc {
namespace {

absl::Status Invalid(const std::string& target) {
  return absl::InvalidArgumentError(absl::StrCat("the target uri is not valid: \"", target, "\""));
}

// "host:port" or "[v6]:port"; the port may be missing (443). `authority`
// gets the text with its port.
absl::StatusOr<Http2Target::Address> HostPort(absl::string_view text, const std::string& target,
                                              std::string* authority) {
  Http2Target::Address out;
  *authority = std::string(text);
  if (absl::StartsWith(text, "[")) {
    const size_t close = text.find(']');
    if (close == absl::string_view::npos) return Invalid(target);
    // For "[::1]:81" the bracket closes at 4, so the host is the three characters "::1" and the
    // rest is ":81".
    out.host = std::string(text.substr(1, close - 1));
    absl::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return Invalid(target);
      out.port = std::string(rest.substr(1));
    }
  } else {
    const size_t colon = text.rfind(':');
    if (colon != absl::string_view::npos && text.find(':') != colon) return Invalid(target);  // a bare v6 address
    // Without a colon the position is npos, and substr takes the whole text as the host.
    out.host = std::string(text.substr(0, colon));
    if (colon != absl::string_view::npos) out.port = std::string(text.substr(colon + 1));
  }
  // Refuses "", ":81" and "[]:81". It also means the text is not empty when back() is called on
  // the authority below.
  if (out.host.empty()) return Invalid(target);
  // "h" and "h:" both end as port 443 with the authority "h:443".
  if (out.port.empty()) {
    out.port = "443";
    *authority = absl::StrCat(*authority, authority->back() == ':' ? "" : ":", "443");
  }
  for (char c : out.port) {
    if (c < '0' || c > '9') return Invalid(target);
  }
  return out;
}

// Non-blocking, so that connect returns at once and ConnectBy can hold the wait to the deadline.
int OpenSocket(int family) {
  return ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

// Connects fd to addr by deadline; 0 or the errno that ended it.
int ConnectBy(int fd, const sockaddr* addr, socklen_t len, std::chrono::steady_clock::time_point deadline) {
  if (::connect(fd, addr, len) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  while (true) {
    // The cast drops fractions: with 0.4 ms left the count is 0, which is a timeout.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
    // The added millisecond makes up for the dropped fraction, so poll does not wake just before
    // the deadline and spin. The cap keeps the value within an int; a wait cut short by it goes
    // round the loop again.
    const int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count() + 1, 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) continue;
    // Writable means only that the attempt has ended. SO_ERROR tells how, with 0 for connected.
    int err = 0;
    socklen_t err_len = sizeof(err);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &err_len) != 0) return errno;
    return err;
  }
}

// The peers' clients' text for a dial that failed: `dial` is
// "dial tcp 10.0.0.1:81: connect: connection refused" and the like.
absl::Status DialFailed(absl::string_view dial) {
  // The text goes inside a quoted desc, so its own quotes and backslashes are escaped.
  std::string quoted;
  quoted.reserve(dial.size());
  for (const char c : dial) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  return absl::UnavailableError(
      absl::StrCat("connection error: desc = \"transport: Error while dialing: ", quoted, "\""));
}

// "dial tcp <where>: connect: <why>", or "... i/o timeout" once the time to
// connect ran out.
std::string DialText(absl::string_view network, absl::string_view where, absl::string_view step, int err) {
  // The kernel can also report ETIMEDOUT before the deadline; it gets the same text.
  if (err == ETIMEDOUT) return absl::StrCat("dial ", network, " ", where, ": i/o timeout");
  return absl::StrCat("dial ", network, " ", where, ": ", step, ": ", ErrnoText(err));
}

std::string Joined(const Http2Target::Address& a) {
  // A colon in the host marks a v6 address, which needs brackets to keep its port apart:
  // "[::1]:81".
  return a.host.find(':') != std::string::npos ? absl::StrCat("[", a.host, "]:", a.port)
                                               : absl::StrCat(a.host, ":", a.port);
}

}  // namespace

absl::StatusOr<Http2Target> ParseHttp2Target(const std::string& target) {
  absl::string_view text = target;
  Http2Target out;
  if (absl::ConsumePrefix(&text, "unix:")) {
    absl::ConsumePrefix(&text, "//");
    // Strictly shorter than sun_path, which leaves room for the closing zero; the memcpy in
    // ConnectHttp2Target relies on this bound.
    if (text.empty() || text.size() >= sizeof(sockaddr_un{}.sun_path)) return Invalid(target);
    out.unix_path = std::string(text);
    out.authority = "localhost";
    return out;
  }
  if (const bool v4 = absl::ConsumePrefix(&text, "ipv4:"); v4 || absl::ConsumePrefix(&text, "ipv6:")) {
    absl::ConsumePrefix(&text, "//");
    // Splitting an empty text still yields one empty item, which HostPort refuses, so a parsed
    // list has at least one address.
    for (absl::string_view item : absl::StrSplit(text, ',')) {
      std::string authority;
      absl::StatusOr<Http2Target::Address> address = HostPort(item, target, &authority);
      if (!address.ok()) return address.status();
      // These name addresses, not hosts.
      unsigned char addr[sizeof(in6_addr)];
      // Only checks the form; the bytes are dropped, and the text is turned into an address when
      // connecting.
      if (::inet_pton(v4 ? AF_INET : AF_INET6, address->host.c_str(), addr) != 1) return Invalid(target);
      // Must come before the push_back: the empty list is what marks the first item, whose
      // authority stands for the whole target.
      if (out.addresses.empty()) out.authority = std::move(authority);
      out.addresses.push_back(*std::move(address));
    }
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
  absl::StatusOr<Http2Target::Address> address = HostPort(text, target, &out.authority);
  if (!address.ok()) return address.status();
  out.addresses.push_back(*std::move(address));
  return out;
}

absl::StatusOr<int> ConnectHttp2Target(const Http2Target& target, std::chrono::steady_clock::time_point deadline) {
  if (!target.unix_path.empty()) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, target.unix_path.data(), target.unix_path.size());
    const int fd = OpenSocket(AF_UNIX);
    if (fd < 0) return DialFailed(DialText("unix", target.unix_path, "socket", errno));
    if (const int err = ConnectBy(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr), deadline); err != 0) {
      ::close(fd);
      // Uses the saved err, since close may change errno.
      return DialFailed(DialText("unix", target.unix_path, "connect", err));
    }
    return fd;
  }
  // Stays the answer when the target has no addresses.
  std::string last = "dial tcp: missing address";
  for (const Http2Target::Address& address : target.addresses) {
    // Checked before each lookup, so none starts once the time is up.
    if (std::chrono::steady_clock::now() >= deadline) {
      last = DialText("tcp", Joined(address), "connect", ETIMEDOUT);
      break;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo would list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // A failed lookup leaves nothing to free and does not end the dial; the next address is tried.
    if (const int rc = ::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found); rc != 0) {
      last = absl::StrCat("dial tcp: lookup ", address.host, ": ",
                          rc == EAI_NONAME || rc == EAI_NODATA ? "no such host" : gai_strerror(rc));
      continue;
    }
    for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
      char host[NI_MAXHOST] = "";
      ::getnameinfo(ai->ai_addr, ai->ai_addrlen, host, sizeof(host), nullptr, 0, NI_NUMERICHOST);
      const std::string where = Joined({.host = host, .port = address.port});
      const int fd = OpenSocket(ai->ai_family);
      if (fd < 0) {
        last = DialText("tcp", where, "socket", errno);
        continue;
      }
      const int err = ConnectBy(fd, ai->ai_addr, ai->ai_addrlen, deadline);
      if (err == 0) {
        // Turns off Nagle's delay, so small writes go out without waiting for earlier ones to be
        // acknowledged.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        ::freeaddrinfo(found);
        return fd;
      }
      ::close(fd);
      last = DialText("tcp", where, "connect", err);
      // A timeout from the kernel with time left moves on to the next result. At the deadline the
      // break leaves only this loop, so the list is still freed, and the check at the top of the
      // outer loop stops the remaining addresses.
      if (err == ETIMEDOUT && std::chrono::steady_clock::now() >= deadline) break;
    }
    ::freeaddrinfo(found);
  }
  return DialFailed(last);
}

}  // namespace vorn::utils::grpc
