/*
 * Checks the base64 fallback, the blank and set helpers, and the escaping of JSON text.
 */
#include "pkg/utils/strings/strings.h"

#include <gtest/gtest.h>

#include "pkg/utils/strings/json_text.h"

namespace vorn::utils::strings {
namespace {

TEST(Strings, AttemptDecodeBase64) {
  struct Case {
    std::string in, out;
  } cases[] = {{"", ""},
               {"aGVsbG8=", "hello"},
               {"aGVs\r\nbG8=", "hello"},
               {"aGVsbG8", "aGVsbG8"},     // missing padding
               {"aGV*bG8=", "aGV*bG8="},   // outside the alphabet
               {"aGVsbG8=x", "aGVsbG8=x"},
               {"a===", "a==="},
               {"aGk=", "hi"}};
  // "aGVsbG8=x" fails on its length of 9, while "aGV*bG8=" has a valid length and fails at the
  // table lookup.
  for (const auto& c : cases) EXPECT_EQ(AttemptDecodeBase64(c.in), c.out) << c.in;
}

TEST(Strings, BlankAndSets) {
  EXPECT_TRUE(IsBlank("   "));
  EXPECT_TRUE(IsBlank(""));
  EXPECT_FALSE(IsBlank(" \t "));
  EXPECT_TRUE(NotBlank(" a "));
  std::string empty;
  EXPECT_TRUE(IsEmptyP(nullptr));
  EXPECT_TRUE(IsEmptyP(&empty));
  // Duplicates are dropped within one call and across calls, so five texts leave three.
  auto s = NewString("a", "b", "a");
  s.Add("c", "b");
  EXPECT_EQ(s.Len(), 3u);
  EXPECT_EQ(s.List().size(), 3u);
}

TEST(Strings, JsonEscapesHtmlCharacters) {
  // nlohmann::json sorts object keys by default, which fixes the order of m and n.
  EXPECT_EQ(StructToString({{"m", "<a & b>"}, {"n", 1}}), R"({"m":"\u003ca \u0026 b\u003e","n":1})");
  // The bytes E2 80 A8 are U+2028 in UTF-8; EF BF BD below is U+FFFD.
  EXPECT_EQ(MarshalJSON(std::string("line\xE2\x80\xA8sep")), R"("line\u2028sep")");
  EXPECT_EQ(MarshalJSON(std::string("bad\xFF")), "\"bad\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace vorn::utils::strings
