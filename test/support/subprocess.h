// Runs a program of the build for a test: captures its standard output and
// error, waits for lines, sends signals, collects the exit status.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <condition_variable>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vorn::testsupport {

class Subprocess {
 public:
  // argv[0] is the path of the program.
  explicit Subprocess(std::vector<std::string> argv, std::vector<std::string> extra_env = {});
  ~Subprocess();  // kills the process if it still runs

  // Waits until standard error or output holds `text`; false on timeout or exit.
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void Signal(int sig);
  // Waits for the exit; nullopt on timeout. A signal death gives 128+signal.
  std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  std::string Stdout();
  std::string Stderr();
  pid_t pid() const { return pid_; }

 private:
  void Reader(int fd, std::string* into);

  pid_t pid_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_, err_;
  int open_streams_ = 2;
  std::thread out_thread_, err_thread_;
  std::optional<int> status_;
};

// Path of a program built into the build tree (from PORTUNE_BUILD_DIR).
std::string BuildPath(const std::string& relative);
// A free TCP port on 127.0.0.1 (bound once and released).
int FreePort();

}  // namespace vorn::testsupport
