// The flags both programs share: configuration file and log level. Each
// program adds the profiling flags after them.
#pragma once

#include <cstdint>
#include <string>

#include "pkg/utils/command/command.h"

namespace vorn::utils::command {

void AddProgramFlags(Command& command, std::string* config_file, int64_t* log_level);

// Sets the logger's verbosity; a refused value is logged and the previous one kept.
void ApplyLogLevel(int64_t log_level);

}  // namespace vorn::utils::command
