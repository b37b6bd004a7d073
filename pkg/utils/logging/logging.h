// The process logger: severities info, warning, error and fatal on standard
// error, numbered verbosity for info lines; a fatal line ends the process
// with status 1.
#pragma once

#include <cstdint>

#include "absl/status/status.h"

namespace vorn::utils::logging {

void InitProcessLogging(const char* program);

// Lines at verbosity N are written when N <= level.
absl::Status SetVerbosity(int64_t level);

}  // namespace vorn::utils::logging
