/*
 * Tests quoting with a table of inputs and exact outputs, from plain text and regex patterns to
 * control characters, invalid bytes and runes of each escape width.
 */
#include "pkg/utils/textconv/quote.h"

#include <gtest/gtest.h>

namespace vorn::utils::textconv {
namespace {

TEST(QuoteEscapedTest, EscapesWhatIsNotPrintable) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {R"(^[a-z0-9]+(-[a-z0-9]+)*$)", R"("^[a-z0-9]+(-[a-z0-9]+)*$")"},
      {R"(^v([1-9]\d|[1-9])(\.([0-9]){1,2}){2}$)", R"("^v([1-9]\\d|[1-9])(\\.([0-9]){1,2}){2}$")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\tb\nc\r\a\b\f\v", R"("a\tb\nc\r\a\b\f\v")"},
      {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"h\xc3\xa9llo \xe4\xb8\xad", "\"h\xc3\xa9llo \xe4\xb8\xad\""},  // printable non-ASCII stays
      {"\xff", R"("\xff")"},                                            // invalid byte
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},                            // encoded surrogate
      {"\xc2\xa0", R"("\u00a0")"},                                      // no-break space
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD is printable
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteEscaped(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace vorn::utils::textconv
