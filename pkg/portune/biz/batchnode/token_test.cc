/*
 * Checks token expiry parsing against a table of good and broken tokens, and the date text under
 * three time zones. The expected error strings are compared whole, so rewording a message in the
 * parser fails these tests. The zone tests change the TZ variable of the whole process, so they
 * must not run beside other threads that read the local time.
 */
#include "pkg/portune/biz/batchnode/token.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"

namespace vorn::portune::biz::batchnode {
namespace {

// A join token whose third part carries `payload`, padded as the cloud side
// writes it.
std::string TokenWithPayload(const std::string& payload) {
  // Base64Escape keeps the padding that the decoder requires; only the two characters that differ
  // in the URL-safe alphabet are swapped.
  std::string part = absl::StrReplaceAll(absl::Base64Escape(payload), {{"+", "-"}, {"/", "_"}});
  return absl::StrCat("0f1e2d.eyJhbGciOiJIUzI1NiJ9.", part, ".c2lnbmF0dXJl");
}

TEST(GetExpiredTimeTest, ReadsExpOrFails) {
  struct Case {
    std::string token;
    int64_t want;
    // Empty means success is expected and `want` is compared; otherwise `want` is ignored.
    std::string error;
  };
  // Only the third part matters to the parser, so the others can be any text. The unpadded payload
  // has 14 characters: three full groups of four end at byte 12, where the incomplete group is
  // reported. The last case nests 50000 arrays next to a valid exp, to show that the depth limit
  // refuses the whole payload.
  const std::vector<Case> cases = {
      {TokenWithPayload(R"({"exp":1740787200})"), 1740787200, ""},
      {TokenWithPayload(R"({"exp":1740787200.9,"iat":1})"), 1740787200, ""},
      {TokenWithPayload(R"({"exp":-3.7})"), -3, ""},
      {TokenWithPayload(R"({"exp":1.7407872e9})"), 1740787200, ""},
      {"a.b.c", 0, "invalid token format: expected 4 parts"},
      {"", 0, "invalid token format: expected 4 parts"},
      {"a.b.c.d.e", 0, "invalid token format: expected 4 parts"},
      {"a.b.eyJleHAiOjF9fQ.d", 0, "failed to decode token payload: illegal base64 data at input byte 12"},
      {"a.b.e!==.d", 0, "failed to decode token payload: illegal base64 data at input byte 1"},
      {TokenWithPayload("not json"), 0, "failed to parse token payload as JSON"},
      {TokenWithPayload("[1]"), 0, "failed to parse token payload as JSON"},
      {TokenWithPayload(R"({"iat":1})"), 0, "expiration time (exp) not found in token payload"},
      {TokenWithPayload("null"), 0, "expiration time (exp) not found in token payload"},
      {TokenWithPayload(R"({"exp":"1740787200"})"), 0, "exp field is not a valid number"},
      {TokenWithPayload(R"({"exp":null})"), 0, "exp field is not a valid number"},
      {TokenWithPayload(R"({"exp":1e300})"), 0, "exp field is not a valid number"},
      {TokenWithPayload(R"({"exp":1,"a":)" + std::string(50000, '[') + std::string(50000, ']') + "}"), 0,
       "failed to parse token payload as JSON"},
  };
  for (const Case& c : cases) {
    absl::StatusOr<int64_t> got = GetExpiredTime(c.token);
    if (c.error.empty()) {
      // ASSERT leaves the test on failure, so `*got` is not read from an error.
      ASSERT_TRUE(got.ok()) << c.token << ": " << got.status();
      EXPECT_EQ(*got, c.want) << c.token;
    } else {
      ASSERT_FALSE(got.ok()) << c.token;
      EXPECT_EQ(got.status().message(), c.error) << c.token;
    }
  }
}

// Sets TZ for one test and puts the old value back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    // Copied into a string because a later setenv may invalidate the pointer from getenv.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (old_.empty()) {
      ::unsetenv("TZ");
    } else {
      ::setenv("TZ", old_.c_str(), 1);
    }
    ::tzset();
  }

 private:
  std::string old_;
};

TEST(TimestampTodateTest, FollowsTheLocalZone) {
  {
    // POSIX zone strings count west as positive, so CST-8 lies eight hours east of UTC and
    // midnight UTC shows as 08:00. The braces end each zone's lifetime before the next one is set.
    ScopedTimeZone tz("CST-8");
    EXPECT_EQ(TimestampTodate(1740787200), "2025-03-01 08:00:00 +0800 CST");
  }
  {
    ScopedTimeZone tz("UTC0");
    EXPECT_EQ(TimestampTodate(1740787200), "2025-03-01 00:00:00 +0000 UTC");
  }
  {
    // West of UTC with a half hour: five seconds after the epoch, less 3:30, is 20:30:05 on the
    // previous day. This covers both the minus sign and the minutes of the offset.
    ScopedTimeZone tz("NST+3:30");
    EXPECT_EQ(TimestampTodate(5), "1969-12-31 20:30:05 -0330 NST");
  }
}

}  // namespace
}  // namespace vorn::portune::biz::batchnode
