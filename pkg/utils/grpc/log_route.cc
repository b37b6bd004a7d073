/*
 * Hands each gRPC log line to glog under the file and line number gRPC gave for it.
 */
#include "pkg/utils/grpc/log_route.h"

#include <grpc/support/log.h>

#include "glog/logging.h"

namespace vorn::utils::grpc {
namespace {

void ToProcessLog(gpr_log_func_args* args) {
  // Two levels come out: gRPC's debug lines land in INFO too.
  const google::LogSeverity severity = args->severity == GPR_LOG_SEVERITY_ERROR ? google::GLOG_ERROR : google::GLOG_INFO;
  google::LogMessage(args->file, args->line, severity).stream() << args->message;
}

}  // namespace

void RouteGrpcLogToProcessLog() { gpr_set_log_function(&ToProcessLog); }

}  // namespace vorn::utils::grpc
