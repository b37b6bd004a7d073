#include "pkg/utils/logging/protobuf_log_route.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "google/protobuf/descriptor.pb.h"
#include "google/protobuf/wrappers.pb.h"
#include "pkg/utils/logging/logging.h"
#include "test/support/child_stderr.h"
#include "test/support/log_capture.h"

namespace vorn::utils::logging {
namespace {

using namespace std::chrono_literals;
using google::protobuf::LogLevel;

constexpr char kParseUtf8[] =
    "String field 'google.protobuf.StringValue.value' contains invalid UTF-8 data when parsing a protocol buffer. "
    "Use the 'bytes' type if you intend to send raw bytes. ";

constexpr char kParseMissingRequired[] =
    "Can't parse message of type \"google.protobuf.UninterpretedOption.NamePart\" because it is missing required "
    "fields: name_part, is_extension";

struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  LineRateLimit::Clock Clock() {
    return [this] { return now; };
  }
};

// The first line of a second is written, those after it within the second
// are counted, and the first after the second says how many; a parse of a
// string that is not UTF-8, or of a message missing a required field, is
// never written and takes no line's place.
TEST(ProtobufLogRoute, OneLineASecondIsWrittenTheNextSayingHowManyWereLeftOut) {
  testsupport::LogCapture log;
  FakeClock clock;
  LineRateLimit limit(clock.Clock());
  const struct {
    std::chrono::milliseconds at;
    std::string message;
  } lines[] = {
      {0ms, kParseUtf8},      {0ms, kParseMissingRequired}, {0ms, "first"},   {1ms, "second"},
      {999ms, "third"},       {999ms, kParseUtf8},          {1s, "fourth"},   {1500ms, "fifth"},
      {2s, kParseMissingRequired}, {9s, kParseUtf8},        {9s, "sixth"},
  };
  for (const auto& l : lines) {
    clock.now = std::chrono::steady_clock::time_point{} + l.at;
    LogProtobufLine(limit, google::protobuf::LOGLEVEL_ERROR, "wire_format_lite.cc", 618, l.message);
  }
  EXPECT_EQ(log.Texts(google::GLOG_ERROR),
            (std::vector<std::string>{"first", "fourth (2 protobuf lines left out before this one)",
                                      "sixth (1 protobuf lines left out before this one)"}));
}

TEST(ProtobufLogRoute, LinesKeepTheLibrarysSeverity) {
  testsupport::LogCapture log;
  FakeClock clock;
  LineRateLimit limit(clock.Clock());
  const struct {
    LogLevel level;
    google::LogSeverity severity;
  } cases[] = {
      {google::protobuf::LOGLEVEL_INFO, google::GLOG_INFO},
      {google::protobuf::LOGLEVEL_WARNING, google::GLOG_WARNING},
      {google::protobuf::LOGLEVEL_ERROR, google::GLOG_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.severity);
    clock.now += 1s;
    log.Clear();
    LogProtobufLine(limit, c.level, "descriptor.cc", 1, "said");
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].severity, c.severity);
    EXPECT_EQ(lines[0].text, "said");
  }
}

// Through the library itself, in a process logging as the programs do: its
// parse lines go nowhere, its serialize line reaches standard error in the
// process log's form, and nothing is written in the library's own.
TEST(ProtobufLogRoute, TheLibrarysLinesReachTheProcessLogOnly) {
  const testsupport::ChildStderr child = testsupport::RunInChild([] {
    InitProcessLogging("protobuf_log_route_test");
    RouteProtobufLogToProcessLog();
    google::protobuf::StringValue value;
    if (value.ParseFromString("\x0a\x01\xff")) LOG(ERROR) << "parsed";
    // A proto2 message, here one of the library's own, without its required fields.
    google::protobuf::UninterpretedOption option;
    if (option.ParseFromString(std::string("\x12\x00", 2))) LOG(ERROR) << "parsed";
    value.set_value("\xff");
    (void)value.SerializeAsString();
    FlushProcessLogs(std::chrono::seconds(30));
  });
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
  EXPECT_EQ(child.written.find("[libprotobuf"), std::string::npos) << child.written;
  EXPECT_THAT(child.written, ::testing::MatchesRegex("E[0-9]{8} [^\n]*\\] String field "
                                                     "'google.protobuf.StringValue.value' contains invalid UTF-8 "
                                                     "data when serializing a protocol buffer\\.[^\n]*\n"));
}

// However many lines came just before, the library's fatal line is written
// in the process log's form and ends the process as the logger's own does.
TEST(ProtobufLogRoute, AFatalLineStillEndsTheProcess) {
  EXPECT_EXIT(
      {
        InitProcessLogging("protobuf_log_route_test");
        RouteProtobufLogToProcessLog();
        GOOGLE_LOG(ERROR) << "just before";
        GOOGLE_LOG(FATAL) << "cannot go on";
      },
      ::testing::ExitedWithCode(1), "F[0-9]{8} [^\n]*\\] cannot go on");
}

}  // namespace
}  // namespace vorn::utils::logging
