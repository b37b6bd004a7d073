// The HTTP/1.1 request parser of the programs' listeners, driven over
// loopback: the input is sent as raw bytes on a fresh connection, and
// afterwards the server must still answer a plain request. A server that
// dies or stops answering fails the target.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "pkg/utils/httpserver/server.h"
#include "test/fuzz/support/fuzz_target.h"

namespace http = vorn::utils::httpserver;

namespace {

http::Server& TheServer() {
  static http::Server* server = [] {
    http::ServerOptions options;
    options.host = "127.0.0.1";
    options.port = 0;
    options.read_header_timeout = std::chrono::seconds(2);
    options.idle_timeout = std::chrono::seconds(2);
    options.io_threads = 2;
    options.max_workers = 8;
    auto started = http::Server::Start(options, [](const http::Request& req, http::ResponseWriter& w) {
      w.SetHeader("Content-Type", "text/plain");
      w.Write(req.method + " " + req.target + " " + std::to_string(req.body.size()));
    });
    if (!started.ok()) {
      std::fprintf(stderr, "start: %s\n", std::string(started.status().message()).c_str());
      std::abort();
    }
    return started->release();
  }();
  return *server;
}

// Sends `bytes`, closes the sending side and reads the answer to the end,
// waiting at most `wait_s` seconds for each read.
std::string Exchange(int port, std::string_view bytes, int wait_s) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) std::abort();
  timeval tv{wait_s, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;  // the server may refuse early and close
      sent += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      answer.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int port = TheServer().Port();
  (void)Exchange(port, vorn::fuzz::AsText(data, size), 5);
  // A busy machine may keep the answer a while: only a server that answers
  // wrongly, or not at all within a minute, fails.
  std::string probe;
  for (int i = 0; i < 6 && probe.empty(); ++i) {
    probe = Exchange(port, "GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 10);
  }
  if (probe.rfind("HTTP/1.1 200", 0) != 0) {
    std::fprintf(stderr, "the server no longer answers: %s\n", probe.substr(0, 200).c_str());
    std::abort();
  }
  return 0;
}
