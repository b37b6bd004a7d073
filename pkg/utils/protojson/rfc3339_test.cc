/*
 * Pins the conversions between Unix seconds and RFC 3339 text in both directions, including exact
 * error messages. Instants before 1970, leap days and zone offsets get cases of their own, as the
 * places where the calendar arithmetic is easiest to break.
 */
#include "pkg/utils/protojson/rfc3339.h"

#include <gtest/gtest.h>

namespace vorn::utils::protojson {
namespace {

TEST(Rfc3339Test, Formats) {
  EXPECT_EQ(FormatRfc3339(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(FormatRfc3339(1700000000), "2023-11-14T22:13:20Z");
  EXPECT_EQ(FormatRfc3339(-1), "1969-12-31T23:59:59Z");
  // 2000 is divisible by 100 and also by 400, so it keeps its leap day.
  EXPECT_EQ(FormatRfc3339(951782400), "2000-02-29T00:00:00Z");
  // The last second that fits a four-digit year.
  EXPECT_EQ(FormatRfc3339(253402300799), "9999-12-31T23:59:59Z");
}

TEST(Rfc3339Test, Parses) {
  EXPECT_EQ(*ParseRfc3339("2023-11-14T22:13:20Z"), 1700000000);
  // The offset moves the date as well: local time is already on the 15th.
  EXPECT_EQ(*ParseRfc3339("2023-11-15T00:13:20+02:00"), 1700000000);
  EXPECT_EQ(*ParseRfc3339("2023-11-14T17:13:20-05:00"), 1700000000);
  EXPECT_EQ(*ParseRfc3339("2023-11-14T22:13:20.999999Z"), 1700000000);
  // Dropping the fraction rounds toward the past, so half a second before the epoch is -1 and not
  // 0.
  EXPECT_EQ(*ParseRfc3339("1969-12-31T23:59:59.5Z"), -1);
  EXPECT_EQ(*ParseRfc3339("2000-02-29T00:00:00Z"), 951782400);
  // Each row stops the parser at a different check, from the first digits to the text left after
  // the zone.
  const std::pair<const char*, const char*> bad[] = {
      {"yesterday", R"(parsing time "yesterday" as "2006-01-02T15:04:05Z07:00": cannot parse "yesterday" as "2006")"},
      {"2023-11-14 22:13:20Z", R"(parsing time "2023-11-14 22:13:20Z" as "2006-01-02T15:04:05Z07:00": cannot parse " 22:13:20Z" as "T")"},
      {"2023-11-14T22:13:20", R"(parsing time "2023-11-14T22:13:20" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "Z07:00")"},
      {"2023-13-14T22:13:20Z", R"(parsing time "2023-13-14T22:13:20Z": month out of range)"},
      {"2023-02-29T22:13:20Z", R"(parsing time "2023-02-29T22:13:20Z": day out of range)"},
      {"2023-11-14T22:13:20Zx", R"(parsing time "2023-11-14T22:13:20Zx": extra text: "x")"},
  };
  for (const auto& [in, want] : bad) EXPECT_EQ(ParseRfc3339(in).status().message(), want) << in;
}

TEST(Rfc3339Test, ParsesWithNanos) {
  struct Case {
    const char* in;
    int64_t seconds;
    int32_t nanos;
  } cases[] = {
      {"2023-11-14T22:13:20Z", 1700000000, 0},
      {"2023-11-15T00:13:20.5+02:00", 1700000000, 500000000},
      {"2023-11-14T22:13:20.123456789987Z", 1700000000, 123456789},
      {"1969-12-31T23:59:59.25Z", -1, 250000000},
  };
  for (const auto& c : cases) {
    auto got = ParseRfc3339Instant(c.in);
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.status();
    EXPECT_EQ(got->seconds, c.seconds) << c.in;
    EXPECT_EQ(got->nanos, c.nanos) << c.in;
  }
  // A point needs at least one digit; the error quotes the rest from the point on.
  EXPECT_EQ(ParseRfc3339Instant("2023-11-14T22:13:20.Z").status().message(),
            R"(parsing time "2023-11-14T22:13:20.Z" as "2006-01-02T15:04:05Z07:00": cannot parse ".Z" as "Z07:00")");
}

}  // namespace
}  // namespace vorn::utils::protojson
