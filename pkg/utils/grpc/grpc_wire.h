// The texts gRPC puts in HTTP/2 headers, as a client reads and writes them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace vorn::utils::grpc {

// "grpc-timeout": the time left, rounded up, in the finest unit whose
// count fits eight digits ("250000u", "30000m", "7200S").
std::string GrpcTimeoutText(std::chrono::nanoseconds left);

// The gRPC wire form: one to eight digits and one of H M S m u n ("1S",
// "500m", "2H"). "0S" is a deadline that has passed already; a value longer
// than the clock holds is the longest it holds.
absl::StatusOr<std::chrono::nanoseconds> ParseGrpcTimeout(std::string_view text);

// "grpc-message" is percent-encoded by the sender; bad escapes stay as sent.
std::string DecodeGrpcMessage(std::string_view text);
// The sender's side: every byte outside printable ASCII, and '%', as %XX.
std::string EncodeGrpcMessage(std::string_view text);

// A "-bin" header carries its value in base64, sent without padding and
// read with or without it; nothing when the text is no base64.
std::string EncodeBinaryHeader(std::string_view value);
std::optional<std::string> DecodeBinaryHeader(std::string_view text);

// The status of an answer that carried no "grpc-status": an HTTP status
// other than 200 says what went wrong.
absl::StatusCode CodeOfHttpStatus(int http_status);

// The status of a stream the peer reset before it ended.
absl::StatusCode CodeOfResetStream(uint32_t http2_error_code);

// A client's text for a stream the peer reset: "stream terminated by
// RST_STREAM with error code: CANCEL".
std::string ResetStreamText(uint32_t http2_error_code);

// A client's text for an answer without "grpc-status" whose HTTP status is
// not 200: "unexpected HTTP status code received from server: 503 (Service
// Unavailable)".
std::string HttpStatusText(int http_status);

}  // namespace vorn::utils::grpc
