// A program's command line, parsed the way operators of the platform's
// tools expect: long flags only ("--name=value" or "--name value"), and on
// any failure "Error: <text>", then the usage, on standard error, the same
// text as a fatal-severity log line, and exit status 1.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "absl/status/status.h"

namespace vorn::utils::command {

class Command {
 public:
  explicit Command(std::string name);

  void AddString(const std::string& name, std::string* value, const std::string& usage);
  void AddInt64(const std::string& name, int64_t* value, const std::string& usage);
  void AddInt32(const std::string& name, int32_t* value, const std::string& usage);
  // An int32 flag for a TCP port: above 65535 is refused; 0 or less leaves
  // the listener off.
  void AddPort(const std::string& name, int32_t* value, const std::string& usage);

  // Printed above the usage on --help when set.
  std::string long_description;
  // When set, --version prints "<name> version <version>" and ends the program.
  std::string version;
  std::function<absl::Status()> pre_run;
  std::function<absl::Status()> run;

  // Parses the command line and runs the steps; returns the exit status.
  int Execute(int argc, const char* const* argv);

  // Parses only; "help requested" and "version requested" are reported as
  // absl::CancelledError.
  absl::Status Parse(const std::vector<std::string>& args);

  std::string Usage() const;

 private:
  struct Flag {
    std::string name;
    std::string type;  // "string", "int", "int32"
    std::string usage;
    std::string default_text;
    std::function<absl::Status(const std::string&)> set;
  };
  const Flag* Find(const std::string& name) const;
  void Fail(const std::string& text);

  std::string name_;
  std::vector<Flag> flags_;
};

}  // namespace vorn::utils::command
