// A TCP port bound but not listening yet. From the bind on the port is this
// process's: no other socket can bind it, nor be given it as the local port
// of an outgoing connection (so no client that retries on loopback connects
// to itself through it), and a connection to it is refused until a server
// listens on it.
#pragma once

#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace vorn::utils::httpserver {

class HeldPort {
 public:
  // Binds `host` ("" for every interface, IPv6 and IPv4; else an address or
  // a host name) and `port` (0 picks a free one). The error reads
  // "listen tcp <host:port>: <step>: <cause>" ("bind: address already in use").
  static absl::StatusOr<HeldPort> Bind(const std::string& host, int port);

  HeldPort() = default;
  HeldPort(HeldPort&& other) noexcept;
  HeldPort& operator=(HeldPort&& other) noexcept;
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  ~HeldPort();

  bool Held() const { return fd_ >= 0; }
  // The bound port (the one picked for 0).
  int Port() const { return port_; }
  bool V6() const { return v6_; }
  // "host:port" as the errors name it.
  const std::string& Address() const { return address_; }

  // Starts listening; the error reads "listen tcp <host:port>: listen: <cause>".
  absl::Status Listen();
  // Hands the socket over to its new owner; the port is then no longer held here.
  int Release();

 private:
  int fd_ = -1;
  int port_ = 0;
  bool v6_ = false;
  std::string address_;
};

}  // namespace vorn::utils::httpserver
