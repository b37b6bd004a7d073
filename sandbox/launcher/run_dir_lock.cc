/*
 * Holds a directory through an flock on a descriptor of the directory itself, and empties it on
 * request. Acquire makes, opens and locks the directory, then hands the descriptor to the returned
 * object; from there exactly one object owns it through moves, and closing it ends the hold. Empty
 * relies on that hold and keeps the directory, since a recreated one would be a different inode
 * without the lock.
 */
#include "sandbox/launcher/run_dir_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "absl/strings/str_cat.h"

namespace vorn::sandbox::launcher {

namespace fs = std::filesystem;

absl::StatusOr<RunDirLock> RunDirLock::Acquire(const std::string& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return absl::InternalError(absl::StrCat("cannot make ", dir, ": ", ec.message()));
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return absl::InternalError(absl::StrCat("cannot open ", dir, ": ", std::strerror(errno)));
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first because close may overwrite errno.
    const int err = errno;
    close(fd);
    // With LOCK_NB this code means that another open description holds the lock; other errors are
    // reported as internal.
    if (err == EWOULDBLOCK) {
      return absl::FailedPreconditionError(absl::StrCat(
          "the run directory ", dir,
          " belongs to a sandbox that is running; stop it first, or pass --run-dir with another directory"));
    }
    return absl::InternalError(absl::StrCat("cannot lock ", dir, ": ", std::strerror(err)));
  }
  return RunDirLock(dir, fd);
}

RunDirLock& RunDirLock::operator=(RunDirLock&& other) noexcept {
  if (this != &other) {
    // Gives up the directory held so far before taking over the other one.
    if (fd_ >= 0) close(fd_);
    dir_ = std::move(other.dir_);
    fd_ = other.fd_;
    // Minus one marks an object that owns nothing, so the destructor of the moved-from object does
    // not close the descriptor.
    other.fd_ = -1;
  }
  return *this;
}

RunDirLock::~RunDirLock() {
  if (fd_ >= 0) close(fd_);
}

absl::Status RunDirLock::Empty() const {
  std::error_code ec;
  // The paths are gathered first so that nothing is removed while the directory is being iterated.
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(dir_, ec)) entries.push_back(entry.path());
  if (ec) return absl::InternalError(absl::StrCat("cannot read ", dir_, ": ", ec.message()));
  for (const fs::path& entry : entries) {
    fs::remove_all(entry, ec);
    if (ec) return absl::InternalError(absl::StrCat("cannot empty ", dir_, ": ", ec.message()));
  }
  return absl::OkStatus();
}

}  // namespace vorn::sandbox::launcher
