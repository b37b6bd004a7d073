// The access log: one line per request on standard output,
//   2006/01/02 15:04:05 "GET http://host/uri HTTP/1.1" from 10.0.0.1:5000 - 200 12B in 1.5ms
// coloured when standard output is a terminal. Swagger files and probes are
// not logged.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "pkg/portune/grpcgateway/middleware/exchange.h"

namespace vorn::portune::grpcgateway::middleware {

// Writes one whole line (the date-time head is added by the logger).
using LinePrinter = std::function<void(const std::string& line)>;

struct DefaultLogFormatter {
  LinePrinter logger;  // empty: standard output with the local date and time
  bool no_color = false;
  // Overrides the terminal check (tests).
  std::function<bool()> is_tty;
};

// The layer over a formatter; `Logger` is the one over the default formatter.
Middleware RequestLogger(DefaultLogFormatter formatter);
Handler Logger(Handler next);

// Go's duration text: "0s", "850µs", "12.345ms", "1.5s", "2m3.5s", "1h0m0s".
std::string DurationText(std::chrono::nanoseconds d);

// "2006/01/02 15:04:05 " in local time.
std::string DateTimeHead(std::chrono::system_clock::time_point t);

// Whether standard output is a character device; decided once.
bool IsTTY();

}  // namespace vorn::portune::grpcgateway::middleware
