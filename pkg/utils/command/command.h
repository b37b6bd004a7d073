// A program's command line: long flags only, a pre-run and a run step, and
// the failure form operators know: "Error: <text>", then the usage, on
// standard error; the same text at fatal severity; exit status 1.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "absl/status/status.h"

namespace vorn::utils::command {

class Command {
 public:
  explicit Command(std::string name);

  // Flags are registered on the app by the program's options; Describe adds
  // the type word and the default shown in the usage.
  CLI::App& App() { return app_; }
  void Describe(const std::string& flag, std::string type, std::string default_text);

  std::function<absl::Status()> pre_run;
  std::function<absl::Status()> run;

  // Parses the command line and runs the steps; returns the exit status.
  int Execute(int argc, const char* const* argv);

  std::string Usage() const;

 private:
  struct FlagDoc {
    std::string type;
    std::string default_text;
  };
  void Fail(const std::string& text);

  std::string name_;
  CLI::App app_;
  std::map<std::string, FlagDoc> docs_;
};

}  // namespace vorn::utils::command
