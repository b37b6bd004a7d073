// A program the launcher started: its own process group, output to a log
// file, ended with the launcher (SIGTERM when the launcher dies).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/statusor.h"

namespace vorn::sandbox::launcher {

class ChildProcess {
 public:
  static absl::StatusOr<ChildProcess> Spawn(std::string name, std::vector<std::string> argv, const std::string& log_file);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();  // stops the process if it still runs

  const std::string& name() const { return name_; }
  const std::string& log_file() const { return log_file_; }
  pid_t pid() const { return pid_; }

  // The exit status once the process has ended (128+signal for a signal).
  std::optional<int> Poll();
  bool Running() { return !Poll().has_value(); }
  // SIGTERM, then SIGKILL after `grace`; returns the exit status.
  int Stop(std::chrono::milliseconds grace = std::chrono::seconds(10));
  // The last lines of the log, for error reports.
  std::string LogTail(int lines = 15) const;

 private:
  ChildProcess(std::string name, pid_t pid, std::string log_file)
      : name_(std::move(name)), pid_(pid), log_file_(std::move(log_file)) {}

  std::string name_;
  pid_t pid_ = -1;
  std::string log_file_;
  std::optional<int> status_;
};

// True once something accepts TCP connections on 127.0.0.1:port.
bool TcpAnswers(int port);
// The HTTP status of GET path on 127.0.0.1:port (with the bearer token when
// one is given), or 0 when nothing answers.
int HttpStatus(int port, const std::string& path, const std::string& bearer = "");
// A free TCP port on 127.0.0.1 (bound once and released).
int FreePort();
bool PortFree(int port);

}  // namespace vorn::sandbox::launcher
