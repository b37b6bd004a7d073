/*
 * Pins the exact wording of a failed call's text for each way of passing the status in, and the
 * order of the code names.
 */
#include "pkg/utils/grpc/status_text.h"

#include <gtest/gtest.h>

namespace vorn::utils::grpc {
namespace {

TEST(StatusTextTest, RendersTheCodeNameAndTheMessage) {
  EXPECT_EQ(StatusText(absl::NotFoundError("cluster c1 not found")),
            "rpc error: code = NotFound desc = cluster c1 not found");
  EXPECT_EQ(StatusText(::grpc::Status(::grpc::StatusCode::UNAVAILABLE, "connection refused")),
            "rpc error: code = Unavailable desc = connection refused");
  // With no message the text still ends in "desc = ", trailing space included.
  EXPECT_EQ(StatusText(absl::InvalidArgumentError("")), "rpc error: code = InvalidArgument desc = ");
  EXPECT_EQ(StatusText(21, "x"), "rpc error: code = Code(21) desc = x");
  // A string selects the overload that takes the name as given, so 21 stays bare and does not
  // become Code(21).
  EXPECT_EQ(StatusText("21", "x"), "rpc error: code = 21 desc = x");
}

TEST(StatusTextTest, CodeNamesFollowGrpcNumbers) {
  const char* want[] = {"OK",          "Canceled",          "Unknown",           "InvalidArgument",
                        "DeadlineExceeded", "NotFound",     "AlreadyExists",     "PermissionDenied",
                        "ResourceExhausted", "FailedPrecondition", "Aborted",    "OutOfRange",
                        "Unimplemented", "Internal",        "Unavailable",       "DataLoss",
                        "Unauthenticated"};
  // The loop covers the 17 names listed above, the position being the code.
  for (int code = 0; code < 17; ++code) EXPECT_EQ(CodeName(code), want[code]);
  EXPECT_EQ(CodeName(static_cast<int>(absl::StatusCode::kUnauthenticated)), "Unauthenticated");
}

}  // namespace
}  // namespace vorn::utils::grpc
