// A test client that sends raw bytes to a listener on 127.0.0.1, over TCP or
// TLS (the server is not verified), for requests no well-behaved client makes:
// huge headers, dribbled bodies, requests left hanging.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::utils::httpserver {

class TestingClient {
 public:
  // Null when the connection or the TLS handshake fails.
  static std::unique_ptr<TestingClient> Connect(int port, bool tls = false);
  ~TestingClient();
  TestingClient(const TestingClient&) = delete;
  TestingClient& operator=(const TestingClient&) = delete;

  // False once the peer is gone (or a send stalls for ten seconds).
  bool Send(std::string_view data);
  // Reads until `text` has arrived, the peer closes or `wait` passes; all read
  // so far.
  std::string ReadUntil(std::string_view text, std::chrono::milliseconds wait);
  // Reads until the peer closes; nullopt while it is still open after `wait`.
  std::optional<std::string> ReadUntilClosed(std::chrono::milliseconds wait);
  // Sends `data` a byte at a time, `gap` apart; true when the peer closed
  // before all of it was sent.
  bool DribbleUntilClosed(std::string_view data, std::chrono::milliseconds gap);
  // A whole answer ("HTTP/1.1 200 OK\r\n...\r\n\r\nbody") read by its
  // Content-Length; empty when none arrives within `wait`.
  std::string ReadAnswer(std::chrono::milliseconds wait);

 private:
  struct Tls;
  TestingClient(int fd, std::unique_ptr<Tls> tls);
  // Bytes read into `in_`; 0 at the peer's close, -1 on time-out or error.
  int ReadSome(std::chrono::steady_clock::time_point deadline);

  int fd_;
  std::unique_ptr<Tls> tls_;
  std::string in_;
  bool closed_ = false;
};

// "GET <target> HTTP/1.1" with a Host header, `extra` header lines (each
// ending in CRLF) and an empty line.
std::string RequestHead(std::string_view method, std::string_view target, std::string_view extra = "");

}  // namespace vorn::utils::httpserver
