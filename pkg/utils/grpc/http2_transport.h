// Unary gRPC calls over one HTTP/2 connection of our own, made on the first
// call and made again when lost. Each call runs on its caller's thread: no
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
};

// Reads the target (see ParseHttp2Target); nothing is sent and nothing
// connects until the first call. A target that cannot be read fails at once.
absl::StatusOr<std::shared_ptr<UnaryTransport>> NewHttp2Transport(const std::string& target,
                                                                  Http2TransportOptions options = {});

}  // namespace vorn::utils::grpc
