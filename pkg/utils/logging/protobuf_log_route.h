// The protobuf library's own log lines, which it writes to standard error in
// a form of its own, go to the process logger with their severity; a fatal
// one still ends the process. Two faults met while parsing are not logged,
// a string that is not UTF-8 and a required field missing: the parse fails
// on them (a proto2 string may hold any bytes), and whoever parsed answers
// the sender with that fault, so the line would only let any sender write
// to the log. The library's other lines (a message past 2 GiB, an input
// past a stream's byte limit, a string not UTF-8 serialized) tell what no
// answer does, and stay: of them at most one a second is written, the next
// one saying how many were left out.
#pragma once

#include <string>

#include "google/protobuf/stubs/logging.h"
#include "pkg/utils/logging/line_rate_limit.h"

namespace vorn::utils::logging {

// Before anything parses.
void RouteProtobufLogToProcessLog();

// What the route does with one line of the library, through `limit`.
void LogProtobufLine(LineRateLimit& limit, google::protobuf::LogLevel level, const char* file, int line,
                     const std::string& message);

}  // namespace vorn::utils::logging
