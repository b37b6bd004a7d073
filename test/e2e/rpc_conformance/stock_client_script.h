// Runs one of the python scripts beside these tests (python's gRPC library
// and raw HTTP/2 frames through python's h2) against the real portune on a
// fresh sandbox, and reads the outcome of each of its cases from the JSON
// object it prints.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nlohmann/json.hpp"
#include "test/e2e/sandbox/sandbox_run.h"
#include "test/support/subprocess.h"

namespace vorn::e2e {

// Fails fatally where the tools are missing, the sandbox does not come up
// or the script does not print its outcomes; `args` follow the sandbox's
// addresses and the administrator's token.
inline void RunStockClientScript(const std::string& script, const std::vector<std::string>& args,
                                 nlohmann::json* outcomes) {
  using namespace std::chrono_literals;
  constexpr char kPython[] = "/usr/bin/python3";
  // The tools are part of the test: without them it fails.
  testsupport::Subprocess tools({kPython, "-c", "import grpc, h2"});
  ASSERT_EQ(tools.Wait(60s), 0) << "python3-grpcio and python3-h2 are needed: " << tools.Stderr();

  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vorn-" + script.substr(0, script.rfind('.')) + "-e2e-" + std::to_string(::getpid()));
  {
    SandboxRun run(dir.string(), "--no-stewel");
    ASSERT_TRUE(run.Ready()) << run.Output();
    std::vector<std::string> argv = {kPython,
                                     std::string(std::getenv("PORTUNE_SOURCE_DIR")) + "/test/e2e/rpc_conformance/" +
                                         script,
                                     run.Env("GRPC_ADDRESS"), run.Env("KUBE_URL"), run.Env("REST_URL"),
                                     run.Env("ADMIN_TOKEN")};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::Subprocess python(argv);
    ASSERT_EQ(python.Wait(600s), 0) << python.Stderr();
    ASSERT_TRUE(nlohmann::json::accept(python.Stdout())) << python.Stdout() << python.Stderr();
    *outcomes = nlohmann::json::parse(python.Stdout());
  }
  // The sandbox has stopped: nothing writes into its folder any more.
  std::filesystem::remove_all(dir);
}

}  // namespace vorn::e2e
