#include "sandbox/launcher/port_claims.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "absl/strings/str_cat.h"
#include "sandbox/launcher/child_process.h"

namespace vorn::sandbox::launcher {

PortClaims::PortClaims(std::string dir) : dir_(std::move(dir)) {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
}

PortClaims::~PortClaims() {
  for (int fd : held_)
    close(fd);
}

std::string PortClaims::DefaultDir() {
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec)
    tmp = "/tmp";
  return (tmp / absl::StrCat("vorn-sandbox-ports-", getuid())).string();
}

bool PortClaims::Claim(int port) {
  // The files stay: removing one while another launcher has it open would let
  // two launchers lock two different files of one name.
  const std::string path = absl::StrCat(dir_, "/", port);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  // A launcher that died just now may leave a program that still listens.
  if (!PortFree(port)) {
    close(fd);
    return false;
  }
  held_.push_back(fd);
  return true;
}

absl::StatusOr<int> PortClaims::ClaimFree() {
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int port = FreePort();
    if (port > 0 && Claim(port))
      return port;
  }
  return absl::ResourceExhaustedError(
      absl::StrCat("no free port could be claimed in ", dir_));
}

} // namespace vorn::sandbox::launcher
