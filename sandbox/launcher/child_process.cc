#include "sandbox/launcher/child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <random>
#include <thread>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"

namespace vorn::sandbox::launcher {

absl::StatusOr<ChildProcess> ChildProcess::Spawn(std::string name, std::vector<std::string> argv,
                                                 const std::string& log_file) {
  if (access(argv[0].c_str(), X_OK) != 0) return absl::NotFoundError(absl::StrCat(argv[0], " is not built"));
  int log = open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log < 0) return absl::InternalError(absl::StrCat("cannot write ", log_file));
  std::vector<char*> args;
  // These pointers borrow from argv, which must stay unchanged until execv; the null added after
  // them ends the list.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    close(log);
    return absl::InternalError("fork failed");
  }
  if (pid == 0) {
    // Own process group: a Ctrl-C reaches the launcher only, which stops the
    // programs in order. If the launcher dies, its programs die with it.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The launcher may die between fork and prctl, in which case no death signal would come; a
    // changed parent pid reveals that.
    if (getppid() != parent) _exit(1);
    sigset_t none;
    sigemptyset(&none);
    // The signal mask survives execv, and the launcher blocks SIGTERM. Without this reset the
    // program would inherit the block and Stop would run into SIGKILL.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    // dup2 copies don't carry close-on-exec, so 1 and 2 stay open in the program while the
    // original log descriptor closes.
    dup2(log, 1);
    dup2(log, 2);
    execv(args[0], args.data());
    // Reached only when execv fails; the caller sees it as exit status 127. _exit skips flushing
    // stdio buffers copied from the launcher.
    _exit(127);
  }
  close(log);
  return ChildProcess(std::move(name), pid, log_file);
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : name_(std::move(o.name_)), pid_(o.pid_), log_file_(std::move(o.log_file_)), status_(o.status_) {
  o.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    // The process held so far must be ended and reaped before its pid is overwritten; this can
    // block for the default grace period.
    if (pid_ > 0) Stop();
    name_ = std::move(o.name_);
    pid_ = o.pid_;
    log_file_ = std::move(o.log_file_);
    status_ = o.status_;
    o.pid_ = -1;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) Stop();
}

std::optional<int> ChildProcess::Poll() {
  // A reaped pid can be reused by the system, so the stored status is returned without calling
  // waitpid again.
  if (status_ || pid_ <= 0) return status_;
  int st = 0;
  // WNOHANG yields 0 while the process runs, leaving the status empty. Death by SIGTERM (15) gives
  // 143.
  if (waitpid(pid_, &st, WNOHANG) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return status_;
}

int ChildProcess::Stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return status_.value_or(0);
  // Polling first means no signal goes to a pid that has already been reaped.
  if (!Poll()) {
    kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + grace;
    while (!Poll() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!Poll()) {
      kill(pid_, SIGKILL);
      int st = 0;
      // SIGKILL cannot be caught, so this wait may block.
      waitpid(pid_, &st, 0);
      status_ = 128 + SIGKILL;
    }
  }
  pid_ = -1;
  return *status_;
}

std::string ChildProcess::LogTail(int lines) const {
  std::ifstream in(log_file_);
  std::deque<std::string> tail;
  for (std::string line; std::getline(in, line);) {
    tail.push_back(line);
    if (static_cast<int>(tail.size()) > lines) tail.pop_front();
  }
  return absl::StrJoin(tail, "\n");
}

namespace {

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  timeval tv{2, 0};
  // A program that accepts but stays silent makes read fail after 2 seconds, so HttpStatus returns
  // 0 and the caller can try again.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  return fd;
}

}  // namespace

bool TcpAnswers(int port) {
  int fd = Connect(port);
  if (fd < 0) return false;
  close(fd);
  return true;
}

int HttpStatus(int port, const std::string& path, const std::string& bearer) {
  int fd = Connect(port);
  if (fd < 0) return 0;
  std::string auth = bearer.empty() ? "" : absl::StrCat("Authorization: Bearer ", bearer, "\r\n");
  std::string req =
      absl::StrCat("GET ", path, " HTTP/1.1\r\nHost: 127.0.0.1\r\n", auth, "Connection: close\r\n\r\n");
  if (write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) {
    close(fd);
    return 0;
  }
  char buf[64] = {};
  ssize_t n = read(fd, buf, sizeof(buf) - 1);
  close(fd);
  int status = 0;
  // In "HTTP/1.1 200 OK" the code starts at offset 9. The zeroed last byte of buf ends the text
  // for atoi.
  if (n > 12 && std::string(buf, 5) == "HTTP/") status = std::atoi(buf + 9);
  return status;
}

// Ports for the programs the launcher starts later come from below the
// kernel's ephemeral range: a port from bind(0) is free only until the next
// outgoing connection takes it, which on a busy machine happens before the
// program binds it.
int FreePort() {
  int ephemeral_low = 32768;
  // If the file can't be opened, 32768 stays, and ports are picked from 10000 to 32767.
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeral_low;
  constexpr int kLowest = 10000;
  if (ephemeral_low > kLowest + 1000) {
    thread_local std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int> pick(kLowest, ephemeral_low - 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
      const int port = pick(rng);
      if (PortFree(port)) return port;
    }
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname then reads the choice.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

bool PortFree(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  // Lets bind succeed despite old connections in TIME_WAIT; on Linux a listening socket on the
  // port still makes it fail.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  close(fd);
  return ok;
}

}  // namespace vorn::sandbox::launcher
