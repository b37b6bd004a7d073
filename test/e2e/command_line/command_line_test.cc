// The two programs' command lines run as a user types them: what --version
// and --help print, and how a bad flag ends.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "test/support/subprocess.h"

namespace vorn::e2e {
namespace {

// What one finished run leaves behind. The status is optional, so an empty one never equals a
// plain number: a run without an exit status fails the comparisons with 0 and 1 below instead of
// passing for a success.
struct Ran {
  std::optional<int> status;
  std::string out, err;
};

// Takes the arguments by value, since the binary's own path goes in front of them; for "portune"
// that is cmd/portune/portune below the build directory. The output is read only after the bounded
// wait, so that it is the output of the whole run.
Ran RunProgram(const std::string& program, std::vector<std::string> args) {
  args.insert(args.begin(), testsupport::BuildPath("cmd/" + program + "/" + program));
  testsupport::Subprocess p(args);
  Ran r;
  r.status = p.Wait(std::chrono::seconds(20));
  r.out = p.Stdout();
  r.err = p.Stderr();
  return r;
}

TEST(CommandLineTest, VersionNamesTheBuildsVersionAndCommit) {
  for (const std::string program : {"portune", "stewel"}) {
    SCOPED_TRACE(program);
    const Ran r = RunProgram(program, {"--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    // regex_match has to cover the whole output, so an extra line before or after fails as well.
    // "portune version 1.2.3 (commit 0123456789ab-dirty)" and a newline passes; a shorter hash or
    // "unknown-dirty" does not.
    EXPECT_TRUE(std::regex_match(r.out, std::regex(program + R"( version \d+\.\d+\.\d+ \(commit ([0-9a-f]{12}(-dirty)?|unknown)\)\n)")))
        << r.out;
    EXPECT_EQ(r.err, "");
    // Listed with the other flags.
    EXPECT_NE(RunProgram(program, {"--help"}).out.find("      --version   "), std::string::npos);
  }
}

TEST(CommandLineTest, HelpOpensWithWhatTheProgramIs) {
  struct Case {
    std::string program, first_line;
  } cases[] = {
      {"portune", "portune is the API server of the edge-computing module: the product's gRPC services, the same "
                  "API as REST/JSON through a gateway, and the validating admission webhook for EdgeUnit objects."},
      {"stewel", "The stewel run a bunch of controllers"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.program);
    for (const std::string flag : {"--help", "-h"}) {
      const Ran r = RunProgram(tc.program, {flag});
      EXPECT_EQ(r.status, 0) << r.err;
      // Without a newline find gives npos and substr the whole output, which is then compared as
      // one line.
      EXPECT_EQ(r.out.substr(0, r.out.find('\n')), tc.first_line) << r.out;
      EXPECT_NE(r.out.find("\n\nUsage:\n  " + tc.program + " [flags]\n\nFlags:\n"), std::string::npos) << r.out;
    }
  }
}

// "Error: <text>", the usage, then the same text as one fatal log line; exit
// status 1, and no crash report of the logging library.
TEST(CommandLineTest, ABadFlagEndsWithTheErrorAndTheUsage) {
  // Each case needs at least one argument, because args[0] labels the trace.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--foo"}, "unknown flag: --foo"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"--log-level=abc"}, "invalid argument \"abc\" for \"--log-level\" flag: strconv.ParseInt: parsing \"abc\": invalid syntax"},
      {{"--config-file"}, "flag needs an argument: --config-file"},
      {{"--version=maybe"}, "invalid argument \"maybe\" for \"--version\" flag: strconv.ParseBool: parsing \"maybe\": invalid syntax"},
  };
  for (const std::string program : {"portune", "stewel"}) {
    const std::string usage = RunProgram(program, {"--help"}).out;
    // The expected usage is cut from the program's own help, so a new or reworded flag needs no
    // change here.
    const std::string usage_only = usage.substr(usage.find("Usage:\n"));
    for (const auto& tc : cases) {
      SCOPED_TRACE(program + " " + tc.args[0]);
      const Ran r = RunProgram(program, tc.args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      const std::string head = "Error: " + tc.error + "\n" + usage_only + "\n";
      // Must be fatal: only a match proves that the error output is at least as long as the head,
      // which the substr for the tail relies on.
      ASSERT_EQ(r.err.substr(0, head.size()), head) << r.err;
      const std::string tail = r.err.substr(head.size());
      // The error text goes into the pattern literally, so its special characters are escaped
      // first: "strconv.ParseInt" becomes "strconv\.ParseInt". As the whole tail must match,
      // nothing may follow the one log line.
      EXPECT_TRUE(std::regex_match(tail, std::regex(R"(F\d{8} [0-9:.]+ +\d+ [a-z_]+\.cc:\d+\] )" +
                                                    std::regex_replace(tc.error, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                                                    "\n")))
          << tail;
    }
  }
}

}  // namespace
}  // namespace vorn::e2e
