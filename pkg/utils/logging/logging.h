// The process logger: severities info, warning, error and fatal on standard
// error, numbered verbosity for info lines; a fatal line ends the process
// with status 1. Lines are written by a writer thread per stream (see
// line_writer.h), so a thread that logs never waits for a stream, nor one
// stream for the other.
#pragma once

#include <chrono>
#include <cstdint>

#include "absl/status/status.h"

namespace vorn::utils::logging {

void InitProcessLogging(const char* program);

// Lines at verbosity N are written when N <= level.
absl::Status SetVerbosity(int64_t level);

// Waits (at most `limit`) until the lines logged so far are written, those
// of standard error first; before the process exits or writes to a stream
// directly.
void FlushProcessLogs(std::chrono::milliseconds limit = std::chrono::seconds(2));

}  // namespace vorn::utils::logging
