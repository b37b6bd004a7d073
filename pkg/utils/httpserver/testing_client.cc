/*
 * Drives one blocking loopback socket, plain or under TLS, and gathers what the peer sends in a
 * single buffer. Connect builds the object only once the connection and any handshake have
 * succeeded, so the other methods start from a usable socket. The reading methods loop over
 * ReadSome, which appends to the buffer and remembers a close. ReadAnswer alone takes bytes out
 * again; the others return everything not yet taken.
 */
#include "pkg/utils/httpserver/testing_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"

namespace vorn::utils::httpserver {

struct TestingClient::Tls {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  ~Tls() {
    if (ssl) SSL_free(ssl);
    if (ctx) SSL_CTX_free(ctx);
  }
};

std::unique_ptr<TestingClient> TestingClient::Connect(int port, bool tls) {
  // A peer that closes while we write must fail the write, not end the test.
  std::signal(SIGPIPE, SIG_IGN);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return nullptr;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Set before connecting, because on Linux this limit bounds the connect as well as later sends.
  timeval send_limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof(send_limit));
  // Without this, small writes could be held back and joined, and dribbled bytes would not leave
  // one by one.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<Tls> t;
  if (tls) {
    t = std::make_unique<Tls>();
    t->ctx = SSL_CTX_new(TLS_client_method());
    t->ssl = t->ctx ? SSL_new(t->ctx) : nullptr;
    // SSL_set_fd leaves the descriptor ours, so freeing the session does not close it and the
    // failure path must.
    if (!t->ssl || SSL_set_fd(t->ssl, fd) != 1 || SSL_connect(t->ssl) != 1) {
      t.reset();
      ::close(fd);
      return nullptr;
    }
  }
  return std::unique_ptr<TestingClient>(new TestingClient(fd, std::move(t)));
}

TestingClient::TestingClient(int fd, std::unique_ptr<Tls> tls) : fd_(fd), tls_(std::move(tls)) {}

TestingClient::~TestingClient() {
  tls_.reset();
  ::close(fd_);
}

bool TestingClient::Send(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = tls_ ? SSL_write(tls_->ssl, data.data(), static_cast<int>(data.size()))
                     : ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      if (!tls_ && n < 0 && errno == EINTR) continue;
      return false;
    }
    // A write may take only part: if 4 of 10 bytes go out, the next round sends the other 6.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

int TestingClient::ReadSome(std::chrono::steady_clock::time_point deadline) {
  if (closed_) return 0;
  // Bytes TLS has already decrypted no longer make the socket readable, so polling first could
  // time out with data at hand.
  if (!tls_ || SSL_pending(tls_->ssl) == 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A negative timeout would make poll wait for ever; zero still checks once without waiting.
    if (left.count() < 0) return -1;
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready <= 0) return -1;
  }
  char buf[16384];
  ssize_t n = tls_ ? SSL_read(tls_->ssl, buf, sizeof(buf)) : ::recv(fd_, buf, sizeof(buf), 0);
  if (n <= 0) {
    // A reset counts as a close: the server is done with us either way.
    closed_ = true;
    return 0;
  }
  in_.append(buf, static_cast<size_t>(n));
  return static_cast<int>(n);
}

std::string TestingClient::ReadUntil(std::string_view text, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (in_.find(text) == std::string::npos && ReadSome(deadline) > 0) {
  }
  return in_;
}

std::optional<std::string> TestingClient::ReadUntilClosed(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    int n = ReadSome(deadline);
    if (n == 0) return in_;
    if (n < 0) return std::nullopt;
  }
}

bool TestingClient::DribbleUntilClosed(std::string_view data, std::chrono::milliseconds gap) {
  for (char c : data) {
    if (!Send(std::string_view(&c, 1))) return true;
    // Serves as the pause between bytes and the watch for a close. It runs after the last byte
    // too, so a close within that final gap also gives true.
    if (ReadUntilClosed(gap).has_value()) return true;
  }
  return false;
}

std::string TestingClient::ReadAnswer(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    size_t end = in_.find("\r\n\r\n");
    if (end != std::string::npos) {
      size_t length = 0;
      std::string head = absl::AsciiStrToLower(in_.substr(0, end));
      if (size_t at = head.find("\r\ncontent-length:"); at != std::string::npos) {
        // 17 is the length of the CRLF, the name and the colon. When this header is the last, the
        // find gives npos and substr simply runs to the end of the head.
        size_t from = at + 17;
        (void)absl::SimpleAtoi(absl::StripAsciiWhitespace(head.substr(from, head.find("\r\n", from) - from)), &length);
      }
      // With the blank line found at 40 and a length of 5, 49 bytes are needed; bytes beyond them
      // stay for the next call.
      if (in_.size() >= end + 4 + length) {
        std::string answer = in_.substr(0, end + 4 + length);
        in_.erase(0, answer.size());
        return answer;
      }
    }
    if (ReadSome(deadline) <= 0) return "";
  }
}

std::string RequestHead(std::string_view method, std::string_view target, std::string_view extra) {
  std::string head;
  head.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n").append(extra);
  return head + "\r\n";
}

}  // namespace vorn::utils::httpserver
