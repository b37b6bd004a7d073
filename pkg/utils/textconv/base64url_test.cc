/*
 * Runs known pairs through both directions and checks the position named in decoding errors.
 */
#include "pkg/utils/textconv/base64url.h"

#include <gtest/gtest.h>

namespace vorn::utils::textconv {
namespace {

TEST(RawURLBase64Test, BothWaysWithoutPadding) {
  // The bytes fb ff split into 62, 63 and 60, so this pair covers both characters that differ from
  // standard base64.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xfb\xff", "-_8"}, {R"({"a":1})", "eyJhIjoxfQ"}};
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(EncodeRawURLBase64(bytes), text);
    auto decoded = DecodeRawURLBase64(text);
    ASSERT_TRUE(decoded.ok()) << text << ": " << decoded.status();
    EXPECT_EQ(*decoded, bytes);
  }
}

TEST(RawURLBase64Test, ErrorsNameTheFirstBadByte) {
  // Padding is an illegal byte here, as is '+'. In the last case every character is valid, but the
  // fifth stands alone and is the one named.
  const std::pair<std::string, std::string> cases[] = {
      {"Zm9v=", "illegal base64 data at input byte 4"},
      {"Zm+v", "illegal base64 data at input byte 2"},
      {"Zm9vZ", "illegal base64 data at input byte 4"}};
  for (const auto& [text, message] : cases) {
    auto decoded = DecodeRawURLBase64(text);
    ASSERT_FALSE(decoded.ok()) << text;
    EXPECT_EQ(decoded.status().message(), message) << text;
  }
}

}  // namespace
}  // namespace vorn::utils::textconv
