/*
 * Checks the timeout, message and binary header functions against literal wire texts, in both
 * directions, including rounding, limits and malformed input. The status and reset functions are
 * not exercised here.
 */
#include "pkg/utils/grpc/grpc_wire.h"

#include <gtest/gtest.h>

namespace vorn::utils::grpc {
namespace {

TEST(GrpcTimeoutTest, Units) {
  using namespace std::chrono;
  EXPECT_EQ(*ParseGrpcTimeout("2S"), seconds(2));
  EXPECT_EQ(*ParseGrpcTimeout("500m"), milliseconds(500));
  EXPECT_EQ(*ParseGrpcTimeout("1H"), hours(1));
  // Three ways to fail: no digit, no unit, and a sign where a digit belongs.
  EXPECT_FALSE(ParseGrpcTimeout("S").ok());
  EXPECT_FALSE(ParseGrpcTimeout("10").ok());
  EXPECT_FALSE(ParseGrpcTimeout("-S").ok());
}

TEST(GrpcTimeoutTest, TheWireFormOnly) {
  using namespace std::chrono;
  const struct {
    std::string text;
    nanoseconds want;
  } good[] = {
      {"1n", nanoseconds(1)},       {"7u", microseconds(7)},    {"3M", minutes(3)},
      {"0S", nanoseconds(0)},       {"00000002S", seconds(2)},  {"99999999S", seconds(99999999)},
      {"99999999H", nanoseconds::max()},  // longer than the clock holds
  };
  for (const auto& c : good) {
    auto got = ParseGrpcTimeout(c.text);
    // Stops before the dereference below, which needs a value.
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.status();
    EXPECT_EQ(*got, c.want) << c.text;
  }
  // Near misses: nine digits, signs, spaces, a fraction, a lower-case unit, a hex prefix, a
  // doubled unit.
  for (const std::string bad : {"123456789S", "+5S", "-5S", " 5S", "5S ", "1.5S", "5s", "5", "0x5S", "5SS", ""}) {
    EXPECT_FALSE(ParseGrpcTimeout(bad).ok()) << bad;
  }
}

TEST(GrpcWire, TimeoutAndMessageTexts) {
  using namespace std::chrono_literals;
  EXPECT_EQ(GrpcTimeoutText(250ms), "250000u");
  EXPECT_EQ(GrpcTimeoutText(30s), "30000000u");
  // In microseconds this would be 3600000000, ten digits, so milliseconds are used.
  EXPECT_EQ(GrpcTimeoutText(1h), "3600000m");
  EXPECT_EQ(GrpcTimeoutText(1ns), "1n");
  EXPECT_EQ(GrpcTimeoutText(-5s), "1n");
  // 876000 hours are 3153600000 seconds, still too long, but 52560000 minutes fit.
  EXPECT_EQ(GrpcTimeoutText(std::chrono::hours(24 * 365 * 100)), "52560000M");
  EXPECT_EQ(DecodeGrpcMessage("100%25 ok%0Anext"), "100% ok\nnext");
  // "%zz" has no hex digits and "%4" ends too early, so both stay.
  EXPECT_EQ(DecodeGrpcMessage("bad %zz and %4"), "bad %zz and %4");
}

TEST(GrpcWire, SentMessagesAndBinaryHeaders) {
  EXPECT_EQ(EncodeGrpcMessage("100% ok\nnext"), "100%25 ok%0Anext");
  EXPECT_EQ(EncodeGrpcMessage("caf\xc3\xa9"), "caf%C3%A9");
  EXPECT_EQ(DecodeGrpcMessage(EncodeGrpcMessage("any \x01\xff text %")), "any \x01\xff text %");
  // The explicit length keeps the leading zero byte from ending the string.
  EXPECT_EQ(EncodeBinaryHeader(std::string("\x00\x01\x02\x03", 4)), "AAECAw");
  EXPECT_EQ(DecodeBinaryHeader("AAECAw"), std::string("\x00\x01\x02\x03", 4));
  EXPECT_EQ(DecodeBinaryHeader("AAECAw=="), std::string("\x00\x01\x02\x03", 4));
  // The '!' is outside the base64 alphabet.
  EXPECT_EQ(DecodeBinaryHeader("not base64!"), std::nullopt);
}

}  // namespace
}  // namespace vorn::utils::grpc
