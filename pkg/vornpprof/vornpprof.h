// The optional profiling listener of both programs: CPU and heap profiles in
// pprof's format, the command line and symbol lookup under "/debug/pprof/".
#pragma once

#include <cstdint>
#include <string>

namespace vorn::utils::command {
class Command;
}

namespace vorn::utils::httpserver {
struct Request;
class ResponseWriter;
}  // namespace vorn::utils::httpserver

namespace vorn::vornpprof {

struct Options {
  std::string profiling_bind_address;  // ProfilingBindAddress
  int32_t profiling_port = 0;          // ProfilingPort; 0 or less: off
};

// Registers --profiling-bind-address and --profiling-port.
void AddFlags(Options& options, utils::command::Command& command);

// Starts the listener on a thread of its own when the port is above 0 and
// returns at once. An empty bind address means the loopback interface.
void ListenAndServe(const Options& options);

// The address the listener binds: "[host]:port" for IPv6 literals.
std::string ListenAddress(const Options& options);

// Serves one request of the profiling routes; false when the path is not one.
bool ServePprof(const utils::httpserver::Request& request, utils::httpserver::ResponseWriter& writer);

}  // namespace vorn::vornpprof
