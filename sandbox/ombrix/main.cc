// sandbox-ombrix-audit: the stand-in audit service for local runs.
#include <csignal>
#include <cstdio>

#include <CLI/CLI.hpp>

#include "pkg/utils/logging/protobuf_log_route.h"
#include "sandbox/ombrix/audit_server.h"

// Runs the audit server as a process that lasts until SIGINT or SIGTERM. The command line fills
// the options that Start takes, and once Start succeeds the addresses in use go to stdout, where a
// caller that asked for port 0 finds the port it got. A failed start prints its message to stderr
// and exits with 1.
int main(int argc, char** argv) {
  vorn::utils::logging::RouteProtobufLogToProcessLog();
  CLI::App app{"Stand-in of the global-management audit service"};
  vorn::sandbox::ombrix::AuditServerOptions options;
  app.add_option("--host", options.host, "address to listen on")->capture_default_str();
  app.add_option("--grpc-port", options.grpc_port, "BatchAudits gRPC port (0: any free port)")->capture_default_str();
  app.add_option("--http-port", options.http_port, "port of GET /audits (0: any free port, -1: none)")
      ->capture_default_str();
  app.add_option("--max-message-bytes", options.max_message_bytes, "largest BatchInsertAudits request taken")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  CLI11_PARSE(app, argc, argv);

  auto server = vorn::sandbox::ombrix::AuditServer::Start(options);
  if (!server.ok()) {
    std::fprintf(stderr, "Error: %s\n", std::string(server.status().message()).c_str());
    return 1;
  }
  std::printf("audit grpc %s\n", (*server)->Address().c_str());
  if ((*server)->HttpPort() >= 0) std::printf("audit http http://%s:%d/audits\n", options.host.c_str(), (*server)->HttpPort());
  // Piped output is buffered in full, and the process blocks in sigwait next: unflushed, these
  // lines would not reach a script waiting for them.
  std::fflush(stdout);

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int sig = 0;
  sigwait(&set, &sig);
  (*server)->Stop();
  return 0;
}
