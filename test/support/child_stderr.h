// Runs a function in a child process whose standard error goes to a pipe,
// for tests of what a process writes there, in a process of its own (its
// logger set up afresh, the test's untouched).
#pragma once

#include <functional>
#include <string>

namespace vorn::testsupport {

struct ChildStderr {
  std::string written;
  int status = -1;  // as waitpid gives it; -1 when the child could not start
};

// The child runs `body` and then exits with status 0.
ChildStderr RunInChild(const std::function<void()>& body);

}  // namespace vorn::testsupport
