// sandbox-run: starts the sandbox and both programs and prints how to call
// the API; Ctrl-C stops everything.
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "CLI/CLI.hpp"
#include "sandbox/launcher/launcher.h"

#ifndef PORTUNE_SOURCE_DIR
// Used when the build defines no path; being relative, it is resolved against the working
// directory further down.
#define PORTUNE_SOURCE_DIR "."
#endif
#ifndef PORTUNE_BUILD_DIR
#define PORTUNE_BUILD_DIR "build"
#endif

int main(int argc, char** argv) {
  CLI::App app{
      "Runs the sandbox: the Kubernetes API, the quarn and ombrix stand-ins, portune and stewel.\n"
      "portune's REST port, gRPC port and admission webhook listen on every interface; the stand-ins,\n"
      "stewel's health probes and the profiling ports of both programs listen on 127.0.0.1."};
  vorn::sandbox::launcher::LaunchOptions o;
  o.build_dir = PORTUNE_BUILD_DIR;
  o.seed_dir = PORTUNE_SOURCE_DIR "/sandbox/seed";
  const char* tmp = getenv("TMPDIR");
  // An empty TMPDIR counts as unset. The user id keeps the default directories of different users
  // apart, for example /tmp/vorn-sandbox-1000.
  o.run_dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorn-sandbox-" + std::to_string(getuid());
  // The option is parsed into a plain int, which is turned back into seconds after parsing.
  int timeout = static_cast<int>(o.timeout.count());
  bool no_auto_ready = false, no_portune = false, no_stewel = false;
  // capture_default_str records the value held at this moment for the help text, so the defaults
  // above must be set before the options are added.
  app.add_option("--rest-port", o.rest_port, "port of the REST API (0 picks a free one)")->capture_default_str();
  app.add_option("--run-dir", o.run_dir, "directory for keys, tokens, configurations and logs (emptied at start)")->capture_default_str();
  app.add_option("--build-dir", o.build_dir, "build tree with the programs")->capture_default_str();
  app.add_option("--seed-dir", o.seed_dir, "seed data")->capture_default_str();
  app.add_option("--log-level", o.log_level, "log level of portune and stewel")->capture_default_str();
  app.add_option("--timeout", timeout, "seconds each program may take to answer")->capture_default_str();
  app.add_flag("--no-auto-ready", no_auto_ready, "installed Helm releases do not create their workloads");
  app.add_flag("--no-portune", no_portune, "do not start portune");
  app.add_flag("--no-stewel", no_stewel, "do not start stewel");
  // Returns from main on --help or a parse error, so nothing has been started or emptied by then.
  CLI11_PARSE(app, argc, argv);
  o.timeout = std::chrono::seconds(timeout);
  o.auto_ready = !no_auto_ready;
  o.portune = !no_portune;
  o.stewel = !no_stewel;
  // The launcher writes these paths into configurations and sandbox.env, where they must hold from
  // whatever directory a reader works in.
  o.run_dir = std::filesystem::absolute(o.run_dir).string();
  o.build_dir = std::filesystem::absolute(o.build_dir).string();
  o.seed_dir = std::filesystem::absolute(o.seed_dir).string();
  return vorn::sandbox::launcher::Run(o);
}
