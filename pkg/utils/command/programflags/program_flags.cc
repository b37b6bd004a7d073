/*
 * Registers the shared options against storage the caller supplies, and passes a log level on to
 * the logging library. A level the library refuses ends as a logged warning; the caller is not
 * told.
 */
#include "pkg/utils/command/programflags/program_flags.h"

#include "glog/logging.h"
#include "pkg/utils/logging/logging.h"

namespace vorn::utils::command {

void AddProgramFlags(Command& command, std::string* config_file, int64_t* log_level) {
  command.AddString("config-file", config_file, "The path to the configuration file. Flags override values in this file.");
  command.AddInt64("log-level", log_level, "Set log level");
}

void ApplyLogLevel(int64_t log_level) {
  if (auto st = logging::SetVerbosity(log_level); !st.ok()) {
    LOG(WARNING) << "failed to set log level: " << st.message();
  }
}

}  // namespace vorn::utils::command
