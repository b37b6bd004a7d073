#include "cmd/portune/app/options/options.h"

#include "glog/logging.h"
#include "pkg/domainobj/config/load_file.h"
#include "pkg/utils/command/command.h"
#include "pkg/utils/logging/logging.h"

namespace vorn::cmd::portune::options {

PortuneOptions NewPortuneOptions() { return PortuneOptions{}; }

void PortuneOptions::InitFlags(utils::command::Command& command) {
  command.AddString("config-file", &config_file,
                    "The path to the configuration file. Flags override values in this file.");
  command.AddInt64("log-level", &log_level, "Set log level");
  vornpprof::AddFlags(profile_opts, command);
}

void PortuneOptions::InitLogConfig() const {
  if (auto st = utils::logging::SetVerbosity(log_level); !st.ok()) {
    LOG(WARNING) << "failed to set log level: " << st.message();
  }
}

absl::StatusOr<domainobj::config::PortuneConfig> PortuneOptions::Config() const {
  auto config = domainobj::config::NewDefaultPortuneConfig();
  auto st = domainobj::config::LoadConfigFile(
      config_file, [&](std::string_view text) { return domainobj::config::DecodePortuneConfig(text, config); });
  if (!st.ok()) return st;
  return config;
}

}  // namespace vorn::cmd::portune::options
