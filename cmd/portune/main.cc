/*
 * Starts the portune process: stop signals are blocked first, then logging and the libraries' log
 * output are set up, then the route table, and last the command is built and run.
 */
#include "cmd/buildinfo/build_info.h"
#include "cmd/portune/app/server.h"
#include "pkg/portune/grpcgateway/quarnroutes/route_table.h"
#include "pkg/module/process.h"
#include "pkg/utils/grpc/library_threads.h"
#include "pkg/utils/grpc/log_route.h"
#include "pkg/utils/logging/logging.h"
#include "pkg/utils/logging/protobuf_log_route.h"

int main(int argc, char** argv) {
  // Before any thread exists, so that stop signals reach only the signal wait.
  vorn::module::BlockStopSignals();
  vorn::utils::logging::InitProcessLogging(argv[0]);
  // The gRPC and protobuf logs lead into the process log, which is why that one is initialised
  // first.
  vorn::utils::grpc::RouteGrpcLogToProcessLog();
  vorn::utils::logging::RouteProtobufLogToProcessLog();
  vorn::utils::grpc::RunLibraryWorkInline();
  vorn::portune::grpcgateway::quarnroutes::InitRouteTable();
  auto command = vorn::cmd::portune::NewCommand();
  command->version = vorn::cmd::buildinfo::BuildVersion();
  vorn::module::ExitNow(command->Execute(argc, argv));
}
