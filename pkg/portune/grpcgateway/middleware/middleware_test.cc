/*
 * Checks the access log, the skip rules, the recovery layer and the duration text. Serve runs one
 * request through Recoverer and RequestLogger around a given handler and returns an Outcome, on
 * which the log and recovery tests assert. The line printer and the terminal check are replaced,
 * so lines arrive without the date-time head and the test chooses the colour. The matcher with
 * special rules and DurationText are called directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "pkg/portune/grpcgateway/middleware/logger.h"
#include "pkg/portune/grpcgateway/middleware/recoverer.h"
#include "pkg/portune/grpcgateway/middleware/skip_matcher.h"
#include "pkg/portune/grpcgateway/testdata/recording_writer.h"

namespace vorn::portune::grpcgateway::middleware {
namespace {

using grpcgateway::testing::MakeRequest;
using grpcgateway::testing::RecordingWriter;
using ::testing::MatchesRegex;

// What one served request left behind. The logger adds one entry to lines per logged request, so a
// skipped request leaves it empty.
struct Outcome {
  std::vector<std::string> lines;
  RecordingWriter writer;
  domainobj::keys::CallMetadata metadata;
};

// The lambdas refer to run and inner by reference, so the handler built here must not be kept past
// this call.
Outcome Serve(const utils::httpserver::Request& req, Handler inner, bool tty = false) {
  Outcome run;
  DefaultLogFormatter f;
  f.logger = [&](const std::string& line) { run.lines.push_back(line); };
  f.is_tty = [tty] { return tty; };
  // Recoverer is outermost, as in the gateway, so the logger sees a failure before it becomes a
  // 500.
  Handler h = Chain({Recoverer, RequestLogger(f)}, [&](Exchange& ex) {
    inner(ex);
    // Copied only after inner returns, so metadata stays empty when inner throws.
    run.metadata = ex.metadata;
  });
  Exchange ex{req, &run.writer, req.path};
  h(ex);
  return run;
}

TEST(AccessLogTest, Line) {
  auto req = MakeRequest("GET", "/apis/x?a=1", "", {{"Host", "gw:8080"}, {"User-Agent", "ua/1"}});
  Outcome run = Serve(req, [](Exchange& ex) {
    ex.writer->SetStatus(404);
    ex.writer->SetStatus(500);  // only the first counts
    ex.writer->Write("hello");
  });
  ASSERT_EQ(run.lines.size(), 1u);
  // The line carries the query because the logger prints the request target, while api-path below
  // is the decoded path without it. The 5B are the bytes of hello.
  EXPECT_THAT(run.lines[0],
              MatchesRegex(R"re("GET http://gw:8080/apis/x\?a=1 HTTP/1.1" from 127.0.0.1:40000 - 404 5B in [0-9.]+(ns|µs|ms))re"));
  EXPECT_EQ(run.writer.Status(), 404);
  EXPECT_THAT(run.metadata.Values("api-path"), ::testing::ElementsAre("/apis/x"));
  EXPECT_THAT(run.metadata.Values("audit"), ::testing::ElementsAre("vorn"));
  EXPECT_THAT(run.metadata.Values("audit-user-agent"), ::testing::ElementsAre("ua/1"));

  // A body without a status counts as 200, and a missing User-Agent still sets its key, with an
  // empty value.
  Outcome body_only = Serve(MakeRequest("GET", "/apis/y"), [](Exchange& ex) { ex.writer->Write("abc"); });
  EXPECT_THAT(body_only.lines[0], ::testing::HasSubstr(" - 200 3B in "));
  EXPECT_THAT(body_only.metadata.Values("audit-user-agent"), ::testing::ElementsAre(""));

  auto from_v6 = MakeRequest("GET", "/apis/v6");
  from_v6.remote_address = "::1";
  EXPECT_THAT(Serve(from_v6, [](Exchange& ex) { ex.writer->Write("x"); }).lines[0],
              ::testing::HasSubstr("\" from [::1]:40000 - 200 1B in "));

  // A flush marks the header as written but records no code, hence 000.
  Outcome flushed = Serve(MakeRequest("GET", "/apis/y"), [](Exchange& ex) { ex.writer->Flush(); });
  EXPECT_THAT(flushed.lines[0], ::testing::HasSubstr(" - 000 0B in "));

  Outcome colored = Serve(MakeRequest("POST", "/apis/z"), [](Exchange& ex) { ex.writer->SetStatus(201); }, true);
  // The quote and the method are coloured separately, each with its own reset. 201 falls in the
  // green band, and a time below 500 ms is green too.
  EXPECT_THAT(colored.lines[0], ::testing::StartsWith("\x1b[36m\"\x1b[0m\x1b[35;1mPOST \x1b[0m"));
  EXPECT_THAT(colored.lines[0], ::testing::HasSubstr("\x1b[32;1m201\x1b[0m\x1b[34;1m 0B\x1b[0m in \x1b[32m"));
}

TEST(AccessLogTest, SkipsProbesAndSwagger) {
  EXPECT_TRUE(Serve(MakeRequest("GET", "/healthz"), [](Exchange&) {}).lines.empty());
  EXPECT_TRUE(Serve(MakeRequest("GET", "/readyz"), [](Exchange&) {}).lines.empty());
  EXPECT_TRUE(Serve(MakeRequest("POST", "/swagger/index.html"), [](Exchange&) {}).lines.empty());
  // The probe rules list GET alone, so a POST to the same path is logged.
  EXPECT_EQ(Serve(MakeRequest("POST", "/healthz"), [](Exchange&) {}).lines.size(), 1u);
}

// Plain "^..." rules are answered by a prefix test, the others by their
// regex: both must match as the regex alone would.
TEST(SkipMatcherTest, PrefixRulesAndRegexRulesMatchAsTheirRegexes) {
  std::vector<URLRule> rules;
  rules.push_back({std::make_unique<RE2>("^/swagger/"), {}});
  rules.push_back({std::make_unique<RE2>("^/v[0-9]+/probe"), {"GET"}});
  rules.push_back({std::make_unique<RE2>("/metrics$"), {}});
  // Quiet only silences RE2's error logging, so this rule still reduces to a prefix: /Lively
  // matches and /live does not.
  rules.push_back({std::make_unique<RE2>("^/Live", RE2::Quiet), {"GET"}});
  RE2::Options caseless;
  caseless.set_case_sensitive(false);
  rules.push_back({std::make_unique<RE2>("^/ready", caseless), {}});
  // "^" read as itself, and "^" at the start of any line.
  RE2::Options literal;
  literal.set_literal(true);
  rules.push_back({std::make_unique<RE2>("^/lit", literal), {}});
  RE2::Options posix;
  // POSIX syntax without one_line lets the caret match after a newline, so the last case must be
  // skipped although its path does not start with /line.
  posix.set_posix_syntax(true);
  rules.push_back({std::make_unique<RE2>("^/line", posix), {}});
  const RegexURLSkipMatcher matcher(std::move(rules));
  const struct {
    const char* method;
    const char* path;
    bool skipped;
  } cases[] = {
      {"GET", "/swagger/index.html", true}, {"PUT", "/swagger/", true},     {"GET", "/swagger", false},
      {"GET", "/a/swagger/x", false},       {"GET", "/v12/probe/x", true},  {"POST", "/v1/probe", false},
      {"GET", "/v/probe", false},           {"GET", "/x/metrics", true},    {"GET", "/metrics/x", false},
      {"GET", "/Lively", true},             {"GET", "/live", false},        {"GET", "/READYZ", true},
      {"GET", "/lit", false},               {"GET", "/x^/lit", true},       {"GET", "/line", true},
      {"GET", "/x\n/line", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matcher.MatchSkip(c.method, c.path), c.skipped) << c.method << " " << c.path;
  }
}

TEST(RecovererTest, FailureBecomes500WithTheLogLine) {
  Outcome run = Serve(MakeRequest("GET", "/apis/x"), [](Exchange&) { throw std::runtime_error("boom"); });
  EXPECT_EQ(run.writer.Status(), 500);
  EXPECT_EQ(run.writer.body(), "");
  ASSERT_EQ(run.lines.size(), 1u);
  // The logger wrote its line before Recoverer set the status on the outer writer, so the log says
  // 000 where the client gets 500.
  EXPECT_THAT(run.lines[0], ::testing::HasSubstr(" - 000 0B in "));
}

TEST(DurationTextTest, EachUnitAndItsCarries) {
  using namespace std::chrono;
  // One case for each unit, then the carry into minutes and a full hour whose zero minutes and
  // seconds are still written.
  EXPECT_EQ(DurationText(nanoseconds(0)), "0s");
  EXPECT_EQ(DurationText(nanoseconds(850)), "850ns");
  EXPECT_EQ(DurationText(microseconds(850)), "850µs");
  EXPECT_EQ(DurationText(nanoseconds(12345000)), "12.345ms");
  EXPECT_EQ(DurationText(milliseconds(1500)), "1.5s");
  EXPECT_EQ(DurationText(milliseconds(123500)), "2m3.5s");
  EXPECT_EQ(DurationText(hours(1)), "1h0m0s");
}

}  // namespace
}  // namespace vorn::portune::grpcgateway::middleware
