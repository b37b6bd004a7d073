/*
 * Ties the command-line flags to the fields of `PortuneOptions`, from which the log level and the
 * configuration are then taken; both are to be read after the flags are parsed.
 */
#include "cmd/portune/app/options/options.h"

#include "pkg/domainobj/config/configured_files.h"
#include "pkg/domainobj/config/load_file.h"
#include "pkg/utils/command/programflags/program_flags.h"

namespace vorn::cmd::portune::options {

PortuneOptions NewPortuneOptions() { return PortuneOptions{}; }

void PortuneOptions::InitFlags(utils::command::Command& command) {
  // The command receives pointers to these fields, so this object must stay where it is until
  // parsing is done.
  utils::command::AddProgramFlags(command, &config_file, &log_level);
  vornpprof::AddFlags(profile_opts, command);
}

void PortuneOptions::InitLogConfig() const { utils::command::ApplyLogLevel(log_level); }

absl::StatusOr<domainobj::config::PortuneConfig> PortuneOptions::Config() const {
  auto config = domainobj::config::NewDefaultPortuneConfig();
  // Decodes into `config`, which already holds the defaults.
  auto st = domainobj::config::LoadConfigFile(
      config_file, [&](std::string_view text, std::vector<std::string>* unknown_keys) {
        return domainobj::config::DecodePortuneConfig(text, config, unknown_keys);
      });
  if (!st.ok()) return st;
  // Runs on the merged result, so defaults are checked along with the file's values.
  if (auto files = domainobj::config::CheckConfiguredFiles(config); !files.ok()) return files;
  return config;
}

}  // namespace vorn::cmd::portune::options
