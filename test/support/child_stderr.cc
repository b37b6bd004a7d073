/*
 * Forks a child with its standard error tied to a pipe, and reads that pipe to its end before
 * reaping the child. Reading first keeps a child that fills the pipe from blocking forever.
 */
#include "test/support/child_stderr.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace vorn::testsupport {

ChildStderr RunInChild(const std::function<void()>& body) {
  ChildStderr got;
  int fds[2];
  if (::pipe(fds) != 0) return got;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return got;
  }
  if (child == 0) {
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    body();
    ::_exit(0);
  }
  ::close(fds[1]);
  char buf[65536];
  // Zero means every write end is closed; an interrupted read is tried again.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof(buf))) != 0;) {
    if (n > 0) got.written.append(buf, static_cast<size_t>(n));
    if (n < 0 && errno != EINTR) break;
  }
  ::close(fds[0]);
  while (::waitpid(child, &got.status, 0) < 0 && errno == EINTR) {
  }
  return got;
}

}  // namespace vorn::testsupport
