// Brings the whole module up on one machine: the sandbox Kubernetes API
// server, the container-management and audit stand-ins, portune and stewel,
// each waited for; then prints how to call the API and runs
// until SIGINT or SIGTERM, when it stops everything in reverse order.
#pragma once

#include <chrono>
#include <string>

namespace vorn::sandbox::launcher {

struct LaunchOptions {
  std::string build_dir;   // where the programs were built
  std::string seed_dir;    // sandbox/seed of the source tree
  std::string run_dir;     // emptied at start: keys, tokens, configs, logs, sandbox.env
  int rest_port = 8080;    // 0 picks a free port
  bool auto_ready = true;  // Helm installs create their ready workloads
  bool portune = true;
  bool stewel = true;
  int log_level = 1;
  std::chrono::seconds timeout{90};  // for each program to answer
};

// The exit status of the launcher: 0 after a clean stop.
int Run(const LaunchOptions& options);

}  // namespace vorn::sandbox::launcher
