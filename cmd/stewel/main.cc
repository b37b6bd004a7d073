/*
 * Starts the stewel process. Termination signals are turned into a stop request, whose token is
 * given to the command, so a running manager can end in an orderly way. Logging and the route
 * table are ready before the command is built.
 */
#include "absl/synchronization/mutex.h"
#include "cmd/buildinfo/build_info.h"
#include "cmd/stewel/app/server.h"
#include "pkg/portune/grpcgateway/quarnroutes/route_table.h"
#include "pkg/module/process.h"
#include "pkg/utils/grpc/log_route.h"
#include "pkg/utils/logging/logging.h"
#include "pkg/utils/logging/protobuf_log_route.h"

int main(int argc, char** argv) {
  // Lock-order checking costs every lock on the controllers' paths; tests keep it.
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
  // Threads inherit the signal mask, so this comes before the watcher and anything else that may
  // start one; a thread with the signals unblocked could take one and end the process at once.
  vorn::module::BlockSignals(vorn::module::TerminationSignals());
  std::stop_source stop;  // requested by the first termination signal
  vorn::module::StartTerminationWatcher(stop);
  vorn::utils::logging::InitProcessLogging(argv[0]);
  vorn::utils::grpc::RouteGrpcLogToProcessLog();
  vorn::utils::logging::RouteProtobufLogToProcessLog();
  vorn::portune::grpcgateway::quarnroutes::InitRouteTable();
  auto command = vorn::cmd::stewel::NewCommand(stop.get_token());
  command->version = vorn::cmd::buildinfo::BuildVersion();
  vorn::module::ExitNow(command->Execute(argc, argv));
}
