#include "cmd/stewel/app/options/options.h"

#include "glog/logging.h"
#include "pkg/domainobj/config/load_file.h"
#include "pkg/utils/command/command.h"
#include "pkg/utils/logging/logging.h"

namespace vorn::cmd::stewel::options {

StewelOptions NewStewelOptions() { return StewelOptions{}; }

void StewelOptions::InitFlags(utils::command::Command& command) {
  command.AddString("config-file", &config_file,
                    "The path to the configuration file. Flags override values in this file.");
  command.AddInt64("log-level", &log_level, "Set log level");
  vornpprof::AddFlags(profile_opts, command);
}

void StewelOptions::InitLogConfig() const {
  if (auto st = utils::logging::SetVerbosity(log_level); !st.ok()) {
    LOG(WARNING) << "failed to set log level: " << st.message();
  }
}

absl::StatusOr<domainobj::config::StewelConfig> StewelOptions::Config() const {
  auto config = domainobj::config::NewDefaultStewelConfig();
  auto st = domainobj::config::LoadConfigFile(
      config_file, [&](std::string_view text) { return domainobj::config::DecodeStewelConfig(text, config); });
  if (!st.ok()) return st;
  return config;
}

}  // namespace vorn::cmd::stewel::options
