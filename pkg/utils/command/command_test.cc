#include "pkg/utils/command/command.h"

#include <gtest/gtest.h>

namespace vorn::utils::command {
namespace {

struct Flags {
  std::string config = "/etc/vorn/config.yaml";
  int64_t level = 1;
  int32_t port = 0;
};

absl::Status ParseInto(Flags& f, std::vector<std::string> args) {
  Command c("prog");
  c.AddString("config-file", &f.config, "config");
  c.AddInt64("log-level", &f.level, "level");
  c.AddPort("profiling-port", &f.port, "port");
  return c.Parse(args);
}

TEST(Command, ParsesLongFlagsInBothForms) {
  Flags f;
  ASSERT_TRUE(ParseInto(f, {"--config-file=", "--log-level", "3", "--profiling-port=0x10"}).ok());
  EXPECT_EQ(f.config, "");
  EXPECT_EQ(f.level, 3);
  EXPECT_EQ(f.port, 16);
  ASSERT_TRUE(ParseInto(f, {"--profiling-port", "65535"}).ok());
  EXPECT_EQ(f.port, 65535);
  ASSERT_TRUE(ParseInto(f, {"--config-file", "/x", "--log-level=-2", "--profiling-port=-3"}).ok());
  EXPECT_EQ(f.port, -3);
  EXPECT_EQ(f.config, "/x");
  EXPECT_EQ(f.level, -2);
}

TEST(Command, RejectsWithTheFamiliarTexts) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--foo"}, "unknown flag: --foo"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"--log-level=abc"}, "invalid argument \"abc\" for \"--log-level\" flag: strconv.ParseInt: parsing \"abc\": invalid syntax"},
      {{"--profiling-port", "99999999999"},
       "invalid argument \"99999999999\" for \"--profiling-port\" flag: strconv.ParseInt: parsing \"99999999999\": value out of range"},
      {{"--profiling-port", "70000"},
       "invalid argument \"70000\" for \"--profiling-port\" flag: port 70000 out of range: a port is at most 65535 "
       "(0 or less: off)"},
      {{"--profiling-port=65536"},
       "invalid argument \"65536\" for \"--profiling-port\" flag: port 65536 out of range: a port is at most 65535 "
       "(0 or less: off)"},
      {{"--config-file"}, "flag needs an argument: --config-file"},
      {{"serve"}, "unknown command \"serve\" for \"prog\""},
  };
  for (const auto& tc : cases) {
    Flags f;
    EXPECT_EQ(std::string(ParseInto(f, tc.args).message()), tc.error);
  }
  Flags f;
  EXPECT_TRUE(absl::IsCancelled(ParseInto(f, {"--help"})));
  EXPECT_TRUE(absl::IsCancelled(ParseInto(f, {"-h"})));
}

TEST(Command, UsageListsFlagsSortedWithDefaults) {
  Flags f;
  Command c("prog");
  c.AddString("config-file", &f.config, "The path.");
  c.AddInt64("log-level", &f.level, "Set log level");
  c.AddInt32("profiling-port", &f.port, "The port.");
  EXPECT_EQ(c.Usage(),
            "Usage:\n  prog [flags]\n\nFlags:\n"
            "      --config-file string     The path. (default \"/etc/vorn/config.yaml\")\n"
            "  -h, --help                   help for prog\n"
            "      --log-level int          Set log level (default 1)\n"
            "      --profiling-port int32   The port.\n");
}

TEST(Command, VersionIsAFlagOnlyWhenTheProgramHasOne) {
  Flags f;
  Command c("prog");
  c.AddInt64("log-level", &f.level, "Set log level");
  EXPECT_EQ(std::string(c.Parse({"--version"}).message()), "unknown flag: --version");
  EXPECT_EQ(c.Usage().find("--version"), std::string::npos);
  c.version = "1.2.3 (commit abc)";
  EXPECT_EQ(c.Usage(),
            "Usage:\n  prog [flags]\n\nFlags:\n"
            "  -h, --help            help for prog\n"
            "      --log-level int   Set log level (default 1)\n"
            "      --version         version for prog\n");
  for (const char* asked : {"--version", "--version=true"}) {
    const absl::Status st = c.Parse({"--log-level=2", asked});
    EXPECT_TRUE(absl::IsCancelled(st)) << asked;
    EXPECT_EQ(std::string(st.message()), "version requested");
  }
  EXPECT_TRUE(c.Parse({"--version=false"}).ok());
  EXPECT_EQ(std::string(c.Parse({"--version=2"}).message()),
            "invalid argument \"2\" for \"--version\" flag: strconv.ParseBool: parsing \"2\": invalid syntax");
}

}  // namespace
}  // namespace vorn::utils::command
