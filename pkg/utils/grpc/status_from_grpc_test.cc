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

}  // namespace
}  // namespace vorn::utils::grpc
