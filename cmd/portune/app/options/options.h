// The command-line options of portune.
#pragma once

#include <cstdint>
#include <string>

#include "absl/status/statusor.h"
#include "pkg/domainobj/config/portune_config.h"
#include "pkg/vornpprof/vornpprof.h"

namespace vorn::utils::command {
class Command;
}

namespace vorn::cmd::portune::options {

inline constexpr const char* kDefaultConfigFile = "/etc/vorn/config.yaml";
inline constexpr int64_t kDefaultLogLevel = 1;

struct PortuneOptions {
  std::string config_file = kDefaultConfigFile;  // ConfigFile
  int64_t log_level = kDefaultLogLevel;           // LogLevel
  vornpprof::Options profile_opts;                // ProfileOpts

  void InitFlags(utils::command::Command& command);
  // Sets the logger's verbosity; a refused value leaves the previous one.
  void InitLogConfig() const;
  // The defaults, overlaid by the configuration file.
  absl::StatusOr<domainobj::config::PortuneConfig> Config() const;
};

PortuneOptions NewPortuneOptions();

}  // namespace vorn::cmd::portune::options
