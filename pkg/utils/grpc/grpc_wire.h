// The texts gRPC puts in HTTP/2 headers, as a client reads and writes them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "absl/status/status.h"

namespace vorn::utils::grpc {

// "grpc-timeout": the time left, rounded up, in the finest unit whose
// count fits eight digits ("250000u", "30000m", "7200S").
std::string GrpcTimeoutText(std::chrono::nanoseconds left);

// "grpc-message" is percent-encoded by the sender; bad escapes stay as sent.
std::string DecodeGrpcMessage(std::string_view text);

// The status of an answer that carried no "grpc-status": an HTTP status
// other than 200 says what went wrong.
absl::StatusCode CodeOfHttpStatus(int http_status);

// The status of a stream the peer reset before it ended.
absl::StatusCode CodeOfResetStream(uint32_t http2_error_code);

}  // namespace vorn::utils::grpc
