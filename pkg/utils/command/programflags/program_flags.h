// The flags both programs share: configuration file, log level, profiling.
#pragma once

#include <cstdint>
#include <string>

#include "pkg/utils/command/command.h"
#include "pkg/vornpprof/vornpprof.h"

namespace vorn::utils::command {

void AddProgramFlags(Command& command, std::string* config_file, int64_t* log_level, vornpprof::Options* profile_opts);

// Sets the logger's verbosity; a refused value is logged and the previous one kept.
void ApplyLogLevel(int64_t log_level);

}  // namespace vorn::utils::command
