// The command-line options of stewel.
#pragma once

#include <cstdint>
#include <string>

#include "absl/status/statusor.h"
#include "pkg/domainobj/config/stewel_config.h"
#include "pkg/vornpprof/vornpprof.h"

namespace vorn::utils::command {
class Command;
}

namespace vorn::cmd::stewel::options {

// Used when no flag names another file, since it is the field's initial value.
inline constexpr const char* kDefaultConfigFile = "/etc/vorn/config.yaml";
inline constexpr int64_t kDefaultLogLevel = 1;  // DefaultLogLevel

// Call InitFlags before the command line is parsed and the other two after it; earlier they would
// see just the defaults.
struct StewelOptions {
  std::string config_file = kDefaultConfigFile;
  int64_t log_level = kDefaultLogLevel;
  vornpprof::Options profile_opts;

  void InitFlags(utils::command::Command& command);
  void InitLogConfig() const;
  // Reads the file anew at each call and leaves the options unchanged.
  absl::StatusOr<domainobj::config::StewelConfig> Config() const;
};

StewelOptions NewStewelOptions();

}  // namespace vorn::cmd::stewel::options
