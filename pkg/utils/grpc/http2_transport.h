// Unary gRPC calls over HTTP/2 connections of our own, made as calls need
// them and made again when lost. Each call runs on its caller's thread: no
// thread of the RPC library polls for it or hands its answer over.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "pkg/utils/grpc/unary_transport.h"

namespace vorn::utils::grpc {

struct Http2TransportOptions {
  // A longer answer ends the call RESOURCE_EXHAUSTED, as gRPC's default.
  uint32_t max_receive_message_size = 4 * 1024 * 1024;
  // A call takes a connection no other call is on, and a new one is made
  // while there are fewer than this; past it, calls share the connection
  // with the fewest. Zero: one per core the process may run on. A caller
  // alone on its connection reads its own answer, where one behind another
  // caller's read is woken by it: one wake-up more a call.
  int max_connections = 0;
};

// Reads the target (see ParseHttp2Target); nothing is sent and nothing
// connects until the first call. A target that cannot be read fails at once.
absl::StatusOr<std::shared_ptr<UnaryTransport>> NewHttp2Transport(const std::string& target,
                                                                  Http2TransportOptions options = {});

}  // namespace vorn::utils::grpc
