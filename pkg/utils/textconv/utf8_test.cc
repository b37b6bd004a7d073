#include "pkg/utils/textconv/utf8.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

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

// "h", "é" (2 bytes), "中" (3), "😀" (4).
TEST(Utf8Test, CutsFallBetweenCharacters) {
  const std::string text = "h\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80";
  const size_t starts[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10, 10};
  for (size_t n = 0; n < std::size(starts); ++n) EXPECT_EQ(CharacterStartAtOrBefore(text, n), starts[n]) << n;
  EXPECT_EQ(CharacterStartAtOrBefore("\x80\x80" "a", 1), 0u);

  // Every prefix of the text keeps its whole characters only.
  const size_t whole[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10};
  for (size_t n = 0; n <= text.size(); ++n) {
    EXPECT_EQ(WholeCharactersLength(std::string_view(text).substr(0, n)), whole[n]) << n;
  }
  // Bytes that are no character's start stay: only a cut lead goes.
  EXPECT_EQ(WholeCharactersLength("a\xff"), 2u);
  EXPECT_EQ(WholeCharactersLength("a\x80\x80"), 3u);
  EXPECT_EQ(WholeCharactersLength("\xc3\xa9\xa9"), 3u);
}

}  // namespace
}  // namespace vorn::utils::textconv
