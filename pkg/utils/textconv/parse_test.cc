/*
 * Tests the integer and boolean parsers: accepted spellings with their values, and rejected ones
 * with the full error text. The base-0 cases run through one table for values and one for
 * messages, both with a 32-bit width; the remaining tests cover the decimal query helpers, the
 * unsigned limits and the boolean spellings.
 */
#include "pkg/utils/textconv/parse.h"

#include <gtest/gtest.h>

namespace vorn::utils::textconv {
namespace {

TEST(ParseIntTest, BaseZeroAsGo) {
  struct Case {
    std::string in;
    int64_t want;
  };
  // Base 0 reads the prefix: "010" and "0_10" are octal 8, "0x_1F" has its underscore right after
  // the prefix, and the last two entries are the exact ends of the 32-bit range.
  const Case ok[] = {{"0x1F", 31}, {"0X1f", 31}, {"010", 8},          {"1_000", 1000}, {"-3", -3},
                     {"+7", 7},    {"0", 0},     {"0b101", 5},        {"0o17", 15},    {"0x_1F", 31},
                     {"0_10", 8},  {"-2147483648", -2147483648LL}, {"2147483647", 2147483647}};
  for (const Case& c : ok) {
    auto v = ParseInt(c.in, 0, 32);
    // Stops the test before *v, because dereferencing a StatusOr that holds an error aborts the
    // program.
    ASSERT_TRUE(v.ok()) << c.in << ": " << v.status();
    EXPECT_EQ(*v, c.want) << c.in;
  }
  // "08" fails since the leading 0 selects octal, and "0x" since no digit follows the prefix. The
  // 23-digit number does not fit 64 bits either, yet must be reported as a range error, not a
  // syntax error.
  const std::pair<std::string, std::string> bad[] = {
      {"", R"(strconv.ParseInt: parsing "": invalid syntax)"},
      {"ws1", R"(strconv.ParseInt: parsing "ws1": invalid syntax)"},
      {"08", R"(strconv.ParseInt: parsing "08": invalid syntax)"},
      {"0x", R"(strconv.ParseInt: parsing "0x": invalid syntax)"},
      {"1__0", R"(strconv.ParseInt: parsing "1__0": invalid syntax)"},
      {"_1", R"(strconv.ParseInt: parsing "_1": invalid syntax)"},
      {"1_", R"(strconv.ParseInt: parsing "1_": invalid syntax)"},
      {"2147483648", R"(strconv.ParseInt: parsing "2147483648": value out of range)"},
      {"-2147483649", R"(strconv.ParseInt: parsing "-2147483649": value out of range)"},
      {"99999999999999999999999", R"(strconv.ParseInt: parsing "99999999999999999999999": value out of range)"},
  };
  for (const auto& [in, want] : bad) {
    auto v = ParseInt(in, 0, 32);
    ASSERT_FALSE(v.ok()) << in;
    EXPECT_EQ(v.status().message(), want);
    EXPECT_EQ(v.status().code(), absl::StatusCode::kInvalidArgument);
  }
}

TEST(ParseIntTest, QueryIntegersAreDecimalOnly) {
  // The same text gives 8 through base 0; with a fixed base of 10 the leading zero means nothing.
  EXPECT_EQ(*ParseQueryInt32("010"), 10);
  EXPECT_EQ(*ParseQueryInt32("-5"), -5);
  EXPECT_EQ(ParseQueryInt32("0x10").status().message(), R"(strconv.ParseInt: parsing "0x10": invalid syntax)");
  EXPECT_EQ(ParseQueryInt32("1_000").status().message(), R"(strconv.ParseInt: parsing "1_000": invalid syntax)");
  EXPECT_EQ(ParseQueryInt32(" 1").status().message(), R"(strconv.ParseInt: parsing " 1": invalid syntax)");
  EXPECT_EQ(*ParseQueryInt64("9223372036854775807"), INT64_MAX);
  EXPECT_FALSE(ParseQueryInt64("9223372036854775808").ok());
  EXPECT_EQ(*ParsePathInt32("0x1f"), 31);
}

TEST(ParseUintTest, RangeAndSyntax) {
  EXPECT_EQ(*ParseUint("18446744073709551615", 10, 64), UINT64_MAX);
  EXPECT_EQ(ParseUint("18446744073709551616", 10, 64).status().message(),
            R"(strconv.ParseUint: parsing "18446744073709551616": value out of range)");
  // A sign is a syntax error for the unsigned parser, not a range error.
  EXPECT_EQ(ParseUint("-1", 10, 64).status().message(), R"(strconv.ParseUint: parsing "-1": invalid syntax)");
}

TEST(ParseBoolTest, AcceptsGoSpellings) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(*ParseBool(t)) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_FALSE(*ParseBool(f)) << f;
  EXPECT_EQ(ParseBool("yes").status().message(), R"(strconv.ParseBool: parsing "yes": invalid syntax)");
}

}  // namespace
}  // namespace vorn::utils::textconv
