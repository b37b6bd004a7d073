// Where a gRPC target text points, and a connected socket to it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "absl/status/statusor.h"

namespace vorn::utils::grpc {

struct Http2Target {
  struct Address {
    std::string host;
    std::string port;
  };
  // "unix" paths connect as they are; otherwise each address's host and
  // port are resolved at each connect, so a name that moves is followed.
  std::string unix_path;
  // Tried in turn; one for a name, each of a list of addresses.
  std::vector<Address> addresses;
  // The :authority the calls send: the first host and port as the target
  // names them.
  std::string authority;
};

// Reads "host:port", "[v6]:port", "dns:///host:port", "dns:host:port",
// "ipv4:a.b.c.d:port[,a.b.c.d:port...]", "ipv6:[addr]:port[,...]" and
// "unix:path". A missing port is 443, as for any gRPC target.
absl::StatusOr<Http2Target> ParseHttp2Target(const std::string& target);

// A non-blocking socket connected to the first address of the target that
// takes the connection by deadline, with Nagle off. A failure is UNAVAILABLE
// and reads as the peers' clients write it, naming the last address tried:
// "connection error: desc = \"transport: Error while dialing: dial tcp
// <address>: connect: connection refused\"".
absl::StatusOr<int> ConnectHttp2Target(const Http2Target& target, std::chrono::steady_clock::time_point deadline);

}  // namespace vorn::utils::grpc
