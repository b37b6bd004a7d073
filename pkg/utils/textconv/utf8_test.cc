#include "pkg/utils/textconv/utf8.h"

#include <gtest/gtest.h>

namespace vorn::utils::textconv {
namespace {

TEST(Utf8Test, CountsRunesWithInvalidBytesAsOne) {
  EXPECT_EQ(RuneCount(""), 0u);
  EXPECT_EQ(RuneCount("abc"), 3u);
  EXPECT_EQ(RuneCount("\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80"), 3u);
  EXPECT_EQ(RuneCount("a\xff\xfe" "b"), 4u);
  EXPECT_EQ(RuneCount("\xe4\xb8"), 2u);          // truncated sequence: two invalid bytes
  EXPECT_EQ(RuneCount("\xc0\xaf"), 2u);          // overlong
  EXPECT_EQ(RuneCount("\xed\xa0\x80"), 3u);      // surrogate
  EXPECT_EQ(RuneCount("\xf4\x90\x80\x80"), 4u);  // above U+10FFFF
}

TEST(Utf8Test, ValidatesAndEncodes) {
  EXPECT_TRUE(ValidUtf8("h\xc3\xa9"));
  EXPECT_FALSE(ValidUtf8("h\xc3"));
  std::string out;
  AppendRune(&out, 0x1F600);
  AppendRune(&out, 0xD800);
  EXPECT_EQ(out, "\xf0\x9f\x98\x80\xef\xbf\xbd");
}

}  // namespace
}  // namespace vorn::utils::textconv
