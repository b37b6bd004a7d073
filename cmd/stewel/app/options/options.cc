/*
 * Turns stewel's command line into a checked configuration. InitFlags binds the option fields to
 * the command; once the flags are parsed, InitLogConfig applies the log level and Config loads the
 * file they name.
 */
#include "cmd/stewel/app/options/options.h"

#include "pkg/domainobj/config/configured_files.h"
#include "pkg/domainobj/config/load_file.h"
#include "pkg/utils/command/programflags/program_flags.h"

namespace vorn::cmd::stewel::options {

StewelOptions NewStewelOptions() { return StewelOptions{}; }

void StewelOptions::InitFlags(utils::command::Command& command) {
  // The command receives the addresses of these fields, so the options object must stay where it
  // is until parsing is done.
  utils::command::AddProgramFlags(command, &config_file, &log_level);
  vornpprof::AddFlags(profile_opts, command);
}

void StewelOptions::InitLogConfig() const { utils::command::ApplyLogLevel(log_level); }

absl::StatusOr<domainobj::config::StewelConfig> StewelOptions::Config() const {
  // Decoding writes into a config that already holds the defaults.
  auto config = domainobj::config::NewDefaultStewelConfig();
  auto st = domainobj::config::LoadConfigFile(
      config_file, [&](std::string_view text, std::vector<std::string>* unknown_keys) {
        return domainobj::config::DecodeStewelConfig(text, config, unknown_keys);
      });
  if (!st.ok()) return st;
  if (auto files = domainobj::config::CheckConfiguredFiles(config); !files.ok()) return files;
  return config;
}

}  // namespace vorn::cmd::stewel::options
