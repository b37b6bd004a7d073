/*
 * Spawns a child with its two output streams on pipes, each drained by a thread that appends to a
 * string under mu_ and wakes cv_. WaitFor sleeps on that condition, while Wait polls waitpid and
 * then gives the readers time to finish. Each reader counts open_streams_ down at the end of its
 * pipe, which tells both waits that no more output will come.
 */
#include "test/support/subprocess.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace vorn::testsupport {

Subprocess::Subprocess(std::vector<std::string> argv, std::vector<std::string> extra_env) {
  int out[2], err[2];
  // Close-on-exec keeps these ends out of other children, where a stray write end would hold off
  // end of file; the dup2 copies on 1 and 2 lack the flag and survive the exec.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  posix_spawn_file_actions_addclose(&fa, err[0]);
  // The child must not inherit blocked signals from the test runner.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
  for (auto& e : extra_env) env_store.push_back(e);
  // Pointers are taken only once env_store is full, since its growth may move the strings.
  std::vector<char*> env;
  for (auto& e : env_store) env.push_back(e.data());
  env.push_back(nullptr);
  int rc = posix_spawn(&pid_, args[0], &fa, &attr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // While the parent held a write end, its reader would never see end of file.
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    throw std::runtime_error("spawn " + argv[0] + " failed: " + std::strerror(rc));
  }
  out_thread_ = std::thread([this, fd = out[0]] { Reader(fd, &out_); });
  err_thread_ = std::thread([this, fd = err[0]] { Reader(fd, &err_); });
}

Subprocess::~Subprocess() {
  // A zero timeout still checks once, so a child that has ended is reaped here rather than killed.
  if (!Wait(std::chrono::milliseconds(0))) {
    kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(10));
  }
  if (out_thread_.joinable()) out_thread_.join();
  if (err_thread_.joinable()) err_thread_.join();
}

void Subprocess::Reader(int fd, std::string* into) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(mu_);
    into->append(buf, static_cast<size_t>(n));
    cv_.notify_all();
  }
  close(fd);
  std::lock_guard lock(mu_);
  --open_streams_;
  cv_.notify_all();
}

bool Subprocess::WaitFor(const std::string& text, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // The wait also ends when both streams close, so the text is searched again to tell a match from
  // an end.
  return cv_.wait_for(lock, timeout, [&] {
    return err_.find(text) != std::string::npos || out_.find(text) != std::string::npos || open_streams_ == 0;
  }) && (err_.find(text) != std::string::npos || out_.find(text) != std::string::npos);
}

void Subprocess::Signal(int sig) { kill(pid_, sig); }

std::optional<int> Subprocess::Wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // Exit code 3 gives 3; death by SIGKILL (9) gives 128 + 9 = 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      // Let the readers drain what the process wrote before it ended.
      std::unique_lock lock(mu_);
      // Bounded, because a descendant that inherited a write end can keep the stream open after
      // the child is gone.
      cv_.wait_for(lock, std::chrono::seconds(5), [&] { return open_streams_ == 0; });
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string Subprocess::Stdout() {
  std::lock_guard lock(mu_);
  return out_;
}

std::string Subprocess::Stderr() {
  std::lock_guard lock(mu_);
  return err_;
}

std::string BuildPath(const std::string& relative) {
  const char* dir = std::getenv("PORTUNE_BUILD_DIR");
  return std::string(dir ? dir : ".") + "/" + relative;
}

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0 here, so the kernel picks the port and getsockname reads it back.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace vorn::testsupport
