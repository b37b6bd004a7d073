#include "pkg/utils/grpc/status_from_grpc.h"

#include <gtest/gtest.h>

namespace vorn::utils::grpc {
namespace {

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
    EXPECT_EQ(MessageFromGrpc(c.answer), c.want.message());
  }
}

}  // namespace
}  // namespace vorn::utils::grpc
