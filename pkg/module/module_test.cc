#include <gtest/gtest.h>

#include <csignal>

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
    Subprocess p({Fixture(), "alpha", "-beta", "gamma"});
    ASSERT_TRUE(p.WaitFor("starting module gamma")) << p.Stderr();
    ASSERT_TRUE(p.WaitFor("started gamma")) << "stdout: " << p.Stdout() << "\nstderr: " << p.Stderr();
    p.Signal(tc.signal);
    auto status = p.Wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    std::string err = p.Stderr();
    EXPECT_NE(err.find("Module alpha registered successfully"), std::string::npos);
    EXPECT_NE(err.find("Module beta is disabled, do not register"), std::string::npos);
    EXPECT_NE(err.find(tc.text), std::string::npos) << err;
    EXPECT_NE(err.find("Cleanup module alpha"), std::string::npos);
    EXPECT_NE(err.find("Cleanup module gamma"), std::string::npos);
    EXPECT_EQ(err.find("Cleanup module beta"), std::string::npos);
    EXPECT_EQ(err.find("starting module beta"), std::string::npos);
  }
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
