/*
 * Runs StatusFromGrpc, and in one test MessageFromGrpc, over tables of gRPC answers and the absl
 * statuses wanted for them. The statuses are compared whole, so a right text under a wrong code
 * fails too. Rows come in two kinds: texts that must be rewritten, and near misses that must pass
 * through untouched because either the code or the text differs.
 */
#include "pkg/utils/grpc/status_from_grpc.h"

#include <gtest/gtest.h>

namespace vorn::utils::grpc {
namespace {

// An OK answer takes the early return, while the others go through the message lookup and match no
// rewrite there. Code 21 is in neither enum and shows that the number is cast across, not looked
// up.
TEST(StatusFromGrpcTest, KeepsCodeAndMessage) {
  const struct {
    ::grpc::Status answer;
    absl::Status want;
  } cases[] = {
      {::grpc::Status::OK, absl::OkStatus()},
      {::grpc::Status(::grpc::StatusCode::NOT_FOUND, "workspace 7 not found"), absl::NotFoundError("workspace 7 not found")},
      {::grpc::Status(::grpc::StatusCode::UNAUTHENTICATED, ""), absl::UnauthenticatedError("")},
      {::grpc::Status(static_cast<::grpc::StatusCode>(21), "x"), absl::Status(static_cast<absl::StatusCode>(21), "x")},
  };
  for (const auto& c : cases) EXPECT_EQ(StatusFromGrpc(c.answer), c.want) << c.answer.error_message();
}

// The library's words for a call our side ended become the peers' clients';
// a peer's own text for the same codes stays as it came.
TEST(StatusFromGrpcTest, ACallOurSideEndedReadsAsThePeersClientsWriteIt) {
  // The first two rows match in code and exact text and are rewritten. The next two have the code
  // but another text, and the last has the text under UNKNOWN, so these three come back as they
  // were.
  const struct {
    ::grpc::Status answer;
    absl::Status want;
  } cases[] = {
      {::grpc::Status(::grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded"),
       absl::DeadlineExceededError("context deadline exceeded")},
      {::grpc::Status(::grpc::StatusCode::CANCELLED, "CANCELLED"), absl::CancelledError("context canceled")},
      {::grpc::Status(::grpc::StatusCode::DEADLINE_EXCEEDED, "list pods failed: timeout"),
       absl::DeadlineExceededError("list pods failed: timeout")},
      {::grpc::Status(::grpc::StatusCode::CANCELLED, "the server is shutting down"),
       absl::CancelledError("the server is shutting down")},
      {::grpc::Status(::grpc::StatusCode::UNKNOWN, "Deadline Exceeded"), absl::UnknownError("Deadline Exceeded")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatusFromGrpc(c.answer), c.want) << c.answer.error_message();
    // No row here is OK, the one case in which StatusFromGrpc does not take its text from
    // MessageFromGrpc.
    EXPECT_EQ(MessageFromGrpc(c.answer), c.want.message());
  }
}

// The library's own texts for failures of the transport read as the peers'
// clients write them; a peer's text that merely looks alike under another
// code stays.
TEST(StatusFromGrpcTest, TheLibrarysTransportTextsReadAsThePeersClientsWriteThem) {
  const struct {
    ::grpc::Status answer;
    absl::Status want;
  } cases[] = {
      {::grpc::Status(::grpc::StatusCode::UNAVAILABLE,
                      "failed to connect to all addresses; last error: UNKNOWN: ipv4:127.0.0.1:1: Failed to connect to "
                      "remote host: Connection refused"),
       absl::UnavailableError(
           "connection error: desc = \"transport: Error while dialing: dial tcp 127.0.0.1:1: connect: connection refused\"")},
      {::grpc::Status(::grpc::StatusCode::UNAVAILABLE,
                      "failed to connect to all addresses; last error: UNAVAILABLE: ipv6:[::1]:81: No route to host"),
       absl::UnavailableError(
           "connection error: desc = \"transport: Error while dialing: dial tcp [::1]:81: connect: no route to host\"")},
      {::grpc::Status(::grpc::StatusCode::UNAVAILABLE, "Socket closed"),
       absl::UnavailableError("error reading from server: EOF")},
      {::grpc::Status(::grpc::StatusCode::UNAVAILABLE, "Broken pipe"),
       absl::UnavailableError("error reading from server: EOF")},
      {::grpc::Status(::grpc::StatusCode::RESOURCE_EXHAUSTED, "Received message larger than max (5242885 vs. 4194304)"),
       absl::ResourceExhaustedError("grpc: received message larger than max (5242885 vs. 4194304)")},
      {::grpc::Status(::grpc::StatusCode::INTERNAL, "Failed to parse server response"),
       absl::InternalError(
           "grpc: failed to unmarshal the received message: proto: cannot parse invalid wire-format data")},
      {::grpc::Status(::grpc::StatusCode::NOT_FOUND, "Socket closed"), absl::NotFoundError("Socket closed")},
  };
  // The size row keeps all that follows the 34 characters of "Received message larger than max (",
  // so both numbers survive the rewrite.
  for (const auto& c : cases) EXPECT_EQ(StatusFromGrpc(c.answer), c.want) << c.answer.error_message();
}

}  // namespace
}  // namespace vorn::utils::grpc
