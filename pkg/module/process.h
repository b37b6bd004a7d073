// The stop signals, and sleeping until a stop.
#pragma once

#include <chrono>
#include <csignal>
#include <stop_token>
#include <string>

namespace vorn::module {

// Sleeps for `d` or until `stop` is requested; false when it was.
bool SleepUnlessStopped(std::stop_token stop, std::chrono::nanoseconds d);

// SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGILL, SIGTRAP and SIGABRT.
sigset_t StopSignals();
// Blocks the stop signals in the calling thread, and so in every thread it
// starts later; they are then only ever received through sigwait.
void BlockStopSignals();
// SIGINT and SIGTERM, the signals a controller stops on.
sigset_t TerminationSignals();
void BlockSignals(const sigset_t& set);
// On a thread of its own: the first termination signal requests `stop`, a
// second ends the process at once with status 1. The signals must be blocked
// (BlockSignals) before any thread started.
void StartTerminationWatcher(std::stop_source stop);
// Waits for one of `set` (which must be blocked) and returns it.
int WaitForSignal(const sigset_t& set);

// The lower-case description operators see in logs ("terminated", "interrupt").
std::string SignalDescription(int signal);

// Flushes the logs and standard streams, then ends the process at once:
// running listeners and workers are not drained.
[[noreturn]] void ExitNow(int status);

}  // namespace vorn::module
