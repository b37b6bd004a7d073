/*
 * Pins down which claims are read, which error comes out for which malformed input, and what stays
 * in the info after an error. Token and Extract build the input: a payload is encoded as the
 * middle piece of a token whose other two pieces are dummies, and passed as the sole metadata
 * value. The last test covers the texts of SDKError and how Is matches them.
 */
#include "ombrix.io/api/utils/token.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrix.io/api/utils/sdk_error.h"
#include "pkg/utils/textconv/base64url.h"

namespace ombrix::api::utils {
namespace {

using vorn::utils::textconv::EncodeRawURLBase64;

std::string Token(const std::string& payload_json) { return "Bearer h." + EncodeRawURLBase64(payload_json) + ".s"; }

ExtractResult Extract(const std::string& value) {
  std::vector<std::string> v = {value};
  return ExtractInfoFromCtx(&v);
}

TEST(TokenReader, ReadsIdentityAndStringGroups) {
  // The number 7 among the groups is skipped, not reported as an error.
  auto r = Extract(Token(R"({"preferred_username":"ann","sub":"42","groups":["dev",7,"ops"]})"));
  ASSERT_TRUE(r.error.ok()) << r.error;
  EXPECT_EQ(r.info.id, "42");
  EXPECT_EQ(r.info.username, "ann");
  ASSERT_TRUE(r.info.groups.has_value());
  EXPECT_EQ(*r.info.groups, (std::vector<std::string>{"dev", "ops"}));
  // substr(7) cuts off "Bearer ", which is seven characters long, so that other whitespace can
  // take its place.
  auto spaced = Extract("Bearer \t  " + Token(R"({"preferred_username":"a","sub":"1"})").substr(7));
  EXPECT_TRUE(spaced.error.ok()) << spaced.error;
  EXPECT_FALSE(spaced.info.groups.has_value());
}

TEST(TokenReader, Failures) {
  struct Case {
    std::string value;
    const SDKError* want;
  } cases[] = {
      {"bearer " + Token("{}").substr(7), &BadToken},
      {"Bearer", &BadToken},
      {"Bearer a.b", &BadToken},
      {"Bearer a.b.c.d", &BadToken},
      {Token("null"), &TokenNoUsername},
      {Token(R"({"preferred_username":"ann","sub":42})"), &TokenNoUserId},
      {Token(R"({"preferred_username":"ann","sub":"1","groups":"dev"})"), &TokenGroupsError},
  };
  // The wanted errors here share code 3, so it is the message that tells them apart.
  for (const auto& c : cases) {
    auto r = Extract(c.value);
    EXPECT_TRUE(Is(r.error, *c.want)) << c.value << " -> " << r.error;
  }
  auto no_sub = Extract(Token(R"({"preferred_username":"ann","sub":42})"));
  EXPECT_EQ(no_sub.info.username, "ann");
  auto groups_err = Extract(Token(R"({"preferred_username":"ann","sub":"1","groups":"dev"})"));
  EXPECT_EQ(groups_err.info.id, "1");
  EXPECT_FALSE(groups_err.info.groups.has_value());
  // An empty array is a success, unlike the string above, yet it too leaves groups absent.
  auto empty_groups = Extract(Token(R"({"preferred_username":"ann","sub":"1","groups":[]})"));
  EXPECT_TRUE(empty_groups.error.ok());
  EXPECT_FALSE(empty_groups.info.groups.has_value());
  // Padding is the decoder's error, not BadToken.
  auto padded = Extract("Bearer h." + EncodeRawURLBase64(R"({"a":1})") + "=.s");
  EXPECT_FALSE(padded.error.ok());
  EXPECT_FALSE(Is(padded.error, BadToken));
  EXPECT_TRUE(Is(ExtractInfoFromCtx(nullptr).error, MetadataNotExits));
  std::vector<std::string> none;
  EXPECT_TRUE(Is(ExtractInfoFromCtx(&none).error, ErrorTokenNotFound));
  // The second value is malformed, and no error arises because the first one alone is read.
  std::vector<std::string> two = {Token(R"({"preferred_username":"first","sub":"1"})"), "garbage"};
  EXPECT_EQ(ExtractInfoFromCtx(&two).info.username, "first");
}

TEST(TokenReader, RefusesDeeplyNestedPayloads) {
  for (const std::string& deep : {std::string(50000, '[') + std::string(50000, ']'),
                                  R"({"sub":"1","a":)" + std::string(100000, '{')}) {
    auto r = Extract(Token(deep));
    // The first input is balanced JSON, so its depth must be what refuses it: parsed in full, it
    // would be an array and give the "cannot unmarshal" text instead.
    EXPECT_EQ(r.error, absl::InvalidArgumentError("invalid character in token payload"));
  }
}

TEST(SDKError, TextsAndCauses) {
  EXPECT_EQ(BadToken.Error(), "SDK error: code: 3, message: bad authorization string");
  auto with = WithError(GRPCInitError, absl::UnavailableError("dial failed"));
  EXPECT_EQ(with.Error(), "SDK error: code: 14, message: ombrix grpc service init failed, err: dial failed");
  EXPECT_EQ(GRPCInitError.Error(), "SDK error: code: 14, message: ombrix grpc service init failed");
  // A cause lengthens the text but must not hide which SDK error the status came from.
  EXPECT_TRUE(Is(with.ToStatus(), GRPCInitError));
}

}  // namespace
}  // namespace ombrix::api::utils
