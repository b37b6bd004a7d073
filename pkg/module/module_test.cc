/*
 * Runs the framework as a child process, so that real signals can be sent to it without touching
 * the test process, and reads its log from standard error. The sleep and the signal texts are
 * tested by direct calls.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <vector>

#include "pkg/module/process.h"
#include "test/support/subprocess.h"

namespace vorn::module {
namespace {

using testsupport::Subprocess;

std::string Fixture() { return testsupport::BuildPath("pkg/module/module_runner_fixture"); }

TEST(ModuleFramework, StopSignalCancelsContextAndCleansEveryModule) {
  struct Case {
    int signal;
    const char* text;
  } cases[] = {{SIGTERM, "Get os signal terminated"}, {SIGINT, "Get os signal interrupt"}, {SIGHUP, "Get os signal hangup"}};
  for (const auto& tc : cases) {
    // The leading dash has the fixture register beta as disabled, as the log checks below show.
    Subprocess p({Fixture(), "alpha", "-beta", "gamma"});
    ASSERT_TRUE(p.WaitFor("starting module gamma")) << p.Stderr();
    // Run logs "starting" right after it creates the thread, which does not prove that the
    // module's code has run; this second line is not one of Run's own.
    ASSERT_TRUE(p.WaitFor("started gamma")) << "stdout: " << p.Stdout() << "\nstderr: " << p.Stderr();
    p.Signal(tc.signal);
    auto status = p.Wait();
    ASSERT_TRUE(status.has_value());
    // The signal is collected by a wait, so the child exits normally with 0 and is not killed by
    // it.
    EXPECT_EQ(*status, 0);
    std::string err = p.Stderr();
    EXPECT_NE(err.find("Module alpha registered successfully"), std::string::npos);
    EXPECT_NE(err.find("Module beta is disabled, do not register"), std::string::npos);
    EXPECT_NE(err.find(tc.text), std::string::npos) << err;
    EXPECT_NE(err.find("Cleanup module alpha"), std::string::npos);
    EXPECT_NE(err.find("Cleanup module gamma"), std::string::npos);
    // A disabled module is never stored, so neither the start nor the cleanup loop can name it.
    EXPECT_EQ(err.find("Cleanup module beta"), std::string::npos);
    EXPECT_EQ(err.find("starting module beta"), std::string::npos);
  }
}

TEST(SleepUnlessStopped, StopWakesEverySleeperAndStaysStopped) {
  std::stop_source stop;
  EXPECT_TRUE(SleepUnlessStopped(stop.get_token(), std::chrono::milliseconds(1)));
  EXPECT_FALSE(stop.stop_requested());
  std::vector<std::future<bool>> sleepers;
  for (int i = 0; i < 3; ++i) {
    // The async policy forces a thread for each sleeper; a deferred call would begin only at
    // get(), after the stop.
    sleepers.push_back(std::async(std::launch::async, [token = stop.get_token()] {
      return SleepUnlessStopped(token, std::chrono::hours(1));
    }));
  }
  std::stop_token before = stop.get_token();
  stop.request_stop();
  // The result is false whether a sleeper was already waiting or had yet to begin, because a
  // requested stop is never taken back.
  for (auto& s : sleepers) EXPECT_FALSE(s.get());
  EXPECT_TRUE(before.stop_requested());
  EXPECT_TRUE(stop.get_token().stop_requested());
  EXPECT_TRUE(stop.stop_requested());
  // On a stopped token the hour-long sleep returns at once.
  EXPECT_FALSE(SleepUnlessStopped(stop.get_token(), std::chrono::hours(1)));
}

TEST(ModuleFramework, SignalDescriptionsAreLowerCase) {
  EXPECT_EQ(SignalDescription(SIGTERM), "terminated");
  EXPECT_EQ(SignalDescription(SIGINT), "interrupt");
  EXPECT_EQ(SignalDescription(SIGQUIT), "quit");
  EXPECT_EQ(SignalDescription(SIGILL), "illegal instruction");
  EXPECT_EQ(SignalDescription(SIGTRAP), "trace/breakpoint trap");
  EXPECT_EQ(SignalDescription(SIGABRT), "aborted");
}

}  // namespace
}  // namespace vorn::module
