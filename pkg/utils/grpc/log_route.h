// gRPC's own log lines (its core writes them to standard error from whatever
// thread meets the event) go to the process logger instead, and so never
// wait for the stream.
#pragma once

namespace vorn::utils::grpc {

void RouteGrpcLogToProcessLog();

}  // namespace vorn::utils::grpc
