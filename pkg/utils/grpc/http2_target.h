// Where a gRPC target text points, and a connected socket to it.
#pragma once

#include <chrono>
#include <string>

#include "absl/status/statusor.h"

namespace vorn::utils::grpc {

struct Http2Target {
  // "unix" paths connect as they are; otherwise host and port are resolved
  // at each connect, so a name that moves is followed.
  std::string unix_path;
  std::string host;
  std::string port;
  // The :authority the calls send: the host and port as the target names them.
  std::string authority;
};

// Reads "host:port", "[v6]:port", "dns:///host:port", "dns:host:port",
// "ipv4:a.b.c.d:port", "ipv6:[addr]:port" (the first of a list) and
// "unix:path". A missing port is 443, as for any gRPC target.
absl::StatusOr<Http2Target> ParseHttp2Target(const std::string& target);

// A non-blocking socket connected to the target by deadline, with Nagle off.
// A failure is UNAVAILABLE and says which address refused and why.
absl::StatusOr<int> ConnectHttp2Target(const Http2Target& target, std::chrono::steady_clock::time_point deadline);

}  // namespace vorn::utils::grpc
