/*
 * Logs one error and one info line through gRPC and expects each, already formatted, under its own
 * glog severity.
 */
#include "pkg/utils/grpc/log_route.h"

#include <grpc/support/log.h>
#include <gtest/gtest.h>

#include "test/support/log_capture.h"

namespace vorn::utils::grpc {
namespace {

TEST(GrpcLogRoute, GrpcLinesReachTheProcessLoggerWithTheirSeverity) {
  testsupport::LogCapture log;
  RouteGrpcLogToProcessLog();
  // By default gRPC drops lines below error, so the info line would never arrive.
  gpr_set_log_verbosity(GPR_LOG_SEVERITY_INFO);
  gpr_log(GPR_ERROR, "core said %d", 7);
  gpr_log(GPR_INFO, "core noted");
  EXPECT_EQ(log.Texts(google::GLOG_ERROR), std::vector<std::string>{"core said 7"});
  EXPECT_EQ(log.Texts(google::GLOG_INFO), std::vector<std::string>{"core noted"});
}

}  // namespace
}  // namespace vorn::utils::grpc
