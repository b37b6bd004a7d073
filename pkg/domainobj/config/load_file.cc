#include "pkg/domainobj/config/load_file.h"

#include "glog/logging.h"
#include "pkg/utils/boundedfile/bounded_file.h"

namespace vorn::domainobj::config {

absl::Status LoadConfigFile(const std::string& path, const ConfigDecoder& decode) {
  if (path.empty()) {
    VLOG(1) << "not defined config file, uses default";
    return absl::OkStatus();
  }
  // Only a regular file, and only up to the bound: a FIFO would hang the
  // start, a device or a runaway file would be read without end.
  auto text = utils::boundedfile::ReadBoundedFile(path, kMaxConfigFileBytes);
  if (text.status().code() == absl::StatusCode::kNotFound) {
    LOG(WARNING) << "file '" << path << "' not found";
    return absl::OkStatus();
  }
  if (text.status().code() == absl::StatusCode::kOutOfRange) {
    return absl::InvalidArgumentError("read config file: read " + path + ": config file too large (more than " +
                                      std::to_string(kMaxConfigFileBytes) + " bytes)");
  }
  if (!text.ok()) return absl::InvalidArgumentError("read config file: " + std::string(text.status().message()));
  std::vector<std::string> unknown;
  if (auto st = decode(*text, &unknown); !st.ok()) {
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
