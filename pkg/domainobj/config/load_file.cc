#include "pkg/domainobj/config/load_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "glog/logging.h"

namespace vorn::domainobj::config {
namespace {

// System error texts in the lower-case form operators know from other tools.
std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

absl::Status LoadConfigFile(const std::string& path, const ConfigDecoder& decode) {
  if (path.empty()) {
    VLOG(1) << "not defined config file, uses default";
    return absl::OkStatus();
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) {
      LOG(WARNING) << "file '" << path << "' not found";
      return absl::OkStatus();
    }
    return absl::InvalidArgumentError("read config file: open " + path + ": " + ErrnoText(err));
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return absl::InvalidArgumentError("read config file: read " + path + ": " + ErrnoText(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    // A device or a runaway file would be read without end.
    if (text.size() > kMaxConfigFileBytes) {
      ::close(fd);
      return absl::InvalidArgumentError("read config file: read " + path + ": config file too large (more than " +
                                        std::to_string(kMaxConfigFileBytes) + " bytes)");
    }
  }
  ::close(fd);
  std::vector<std::string> unknown;
  if (auto st = decode(text, &unknown); !st.ok()) {
    return absl::InvalidArgumentError("format config: " + std::string(st.message()));
  }
  if (!unknown.empty()) {
    std::string keys;
    for (const auto& k : unknown) keys += (keys.empty() ? "" : ", ") + k;
    LOG(WARNING) << "config file '" << path << "': unknown keys ignored: " << keys;
  }
  return absl::OkStatus();
}

}  // namespace vorn::domainobj::config
