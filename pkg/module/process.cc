/*
 * Turns stop signals into ordinary control flow and ends the process with its logs written.
 * Signals are blocked and then collected by sigwait, so no handler runs. Blocking must come before
 * other threads start: a thread inherits its creator's mask, and one that leaves a signal
 * unblocked could take it with the default action.
 */
#include "pkg/module/process.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

#include "glog/logging.h"
#include "pkg/utils/logging/logging.h"

namespace vorn::module {

bool SleepUnlessStopped(std::stop_token token, std::chrono::nanoseconds d) {
  // The wait's own stop callback wakes it; nothing is shared between sleepers.
  // Tokens share the stop state with their source, so a sleeper on a thread
  // that outlives the source keeps what it waits on.
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The constant predicate makes the wait return false on timeout and on stop alike, so the token
  // decides. A stop that arrives just as the time runs out counts as a stop.
  return !cv.wait_for(lock, token, d, [] { return false; }) && !token.stop_requested();
}

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGILL, SIGTRAP, SIGABRT}) sigaddset(&set, sig);
  return set;
}

void BlockStopSignals() {
  sigset_t set = StopSignals();
  // SIG_BLOCK adds to the calling thread's mask and leaves signals that are already blocked as
  // they are.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

void BlockSignals(const sigset_t& set) { pthread_sigmask(SIG_BLOCK, &set, nullptr); }

void StartTerminationWatcher(std::stop_source stop) {
  // The copied source shares its stop state with the caller's, so the request made here reaches
  // the caller's tokens.
  std::thread([stop]() mutable {
    sigset_t set = TerminationSignals();
    int sig = WaitForSignal(set);
    LOG(INFO) << "Get os signal " << SignalDescription(sig);
    stop.request_stop();
    // The first signal only asks for a stop; a second one cuts a slow shutdown short with status
    // 1.
    WaitForSignal(set);
    ExitNow(1);
  }).detach();
}

int WaitForSignal(const sigset_t& set) {
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) == 0) return sig;
  }
}

std::string SignalDescription(int signal) {
  switch (signal) {
    case SIGHUP: return "hangup";
    case SIGINT: return "interrupt";
    case SIGQUIT: return "quit";
    case SIGILL: return "illegal instruction";
    case SIGTRAP: return "trace/breakpoint trap";
    case SIGABRT: return "aborted";
    case SIGBUS: return "bus error";
    case SIGFPE: return "floating point exception";
    case SIGKILL: return "killed";
    case SIGUSR1: return "user defined signal 1";
    case SIGSEGV: return "segmentation fault";
    case SIGUSR2: return "user defined signal 2";
    case SIGPIPE: return "broken pipe";
    case SIGALRM: return "alarm clock";
    case SIGTERM: return "terminated";
    default: return "signal " + std::to_string(signal);
  }
}

void ExitNow(int status) {
  // _exit runs no exit handlers or static destructors and flushes no streams, so whatever is still
  // buffered must be written out first.
  utils::logging::FlushProcessLogs();
  google::FlushLogFiles(google::GLOG_INFO);
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace vorn::module
