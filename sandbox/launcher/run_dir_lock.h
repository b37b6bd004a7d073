// The run directory of one live launcher. A second launcher given the same
// directory must not empty it or write a new signing key under the first
// one's programs, so the directory is held with an flock on the directory
// itself before anything in it changes; the kernel drops it when the
// launcher ends, however it ends.
#pragma once

#include <string>
#include <utility>

#include "absl/status/statusor.h"

namespace vorn::sandbox::launcher {

class RunDirLock {
 public:
  // Makes `dir` when missing and holds it; FailedPrecondition while another
  // launcher holds it.
  static absl::StatusOr<RunDirLock> Acquire(const std::string& dir);
  RunDirLock(RunDirLock&& other) noexcept : dir_(std::move(other.dir_)), fd_(other.fd_) { other.fd_ = -1; }
  RunDirLock& operator=(RunDirLock&& other) noexcept;
  RunDirLock(const RunDirLock&) = delete;
  RunDirLock& operator=(const RunDirLock&) = delete;
  ~RunDirLock();

  // Removes everything inside the directory; the directory itself stays, so
  // the lock stays on the directory that later launchers open.
  absl::Status Empty() const;

 private:
  RunDirLock(std::string dir, int fd) : dir_(std::move(dir)), fd_(fd) {}
  std::string dir_;
  int fd_ = -1;
};

}  // namespace vorn::sandbox::launcher
