#include "ombrix.io/api/utils/token.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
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
  auto r = Extract(Token(R"({"preferred_username":"ann","sub":"42","groups":["dev",7,"ops"]})"));
  ASSERT_TRUE(r.error.ok()) << r.error;
  EXPECT_EQ(r.info.id, "42");
  EXPECT_EQ(r.info.username, "ann");
  ASSERT_TRUE(r.info.groups.has_value());
  EXPECT_EQ(*r.info.groups, (std::vector<std::string>{"dev", "ops"}));
  auto spaced = Extract("Bearer \t  " + Token(R"({"preferred_username":"a","sub":"1"})").substr(7));
  EXPECT_TRUE(spaced.error.ok()) << spaced.error;
  EXPECT_FALSE(spaced.info.groups.has_value());
}

TEST(TokenReader, EachTokenKeepsItsOwnReadingWhenReadAgain) {
  // More tokens than a thread keeps readings of, read in rounds from several
  // threads, among them failures and tokens that differ in one character.
  std::vector<std::string> tokens;
  for (int i = 0; i < 12; ++i) {
    tokens.push_back(Token(R"({"preferred_username":"u)" + std::to_string(i) + R"(","sub":")" + std::to_string(i) +
                           R"(","groups":["g)" + std::to_string(i) + R"("]})"));
  }
  tokens.push_back(Token(R"({"sub":"no-name"})"));
  tokens.push_back("Bearer a.b");
  auto check = [&](size_t i) {
    auto r = Extract(tokens[i]);
    if (i < 12) {
      EXPECT_TRUE(r.error.ok()) << i << ": " << r.error;
      EXPECT_EQ(r.info.username, "u" + std::to_string(i));
      EXPECT_EQ(r.info.id, std::to_string(i));
      ASSERT_TRUE(r.info.groups.has_value()) << i;
      EXPECT_EQ(*r.info.groups, std::vector<std::string>{"g" + std::to_string(i)});
    } else {
      EXPECT_EQ(r.error, i == 12 ? TokenNoUsername.ToStatus() : BadToken.ToStatus()) << i;
      EXPECT_TRUE(r.info.username.empty()) << i;
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        for (size_t k = 0; k < tokens.size(); ++k) check((k * (t + 1) + round) % tokens.size());
        check(round % 3);  // one read again at once
      }
    });
  }
  for (auto& th : threads) th.join();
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
  for (const auto& c : cases) {
    auto r = Extract(c.value);
    EXPECT_TRUE(Is(r.error, *c.want)) << c.value << " -> " << r.error;
  }
  auto no_sub = Extract(Token(R"({"preferred_username":"ann","sub":42})"));
  EXPECT_EQ(no_sub.info.username, "ann");
  auto groups_err = Extract(Token(R"({"preferred_username":"ann","sub":"1","groups":"dev"})"));
  EXPECT_EQ(groups_err.info.id, "1");
  EXPECT_FALSE(groups_err.info.groups.has_value());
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
  std::vector<std::string> two = {Token(R"({"preferred_username":"first","sub":"1"})"), "garbage"};
  EXPECT_EQ(ExtractInfoFromCtx(&two).info.username, "first");
}

TEST(TokenReader, RefusesDeeplyNestedPayloads) {
  for (const std::string& deep : {std::string(50000, '[') + std::string(50000, ']'),
                                  R"({"sub":"1","a":)" + std::string(100000, '{')}) {
    auto r = Extract(Token(deep));
    EXPECT_EQ(r.error, absl::InvalidArgumentError("invalid character in token payload"));
  }
}

TEST(SDKError, TextsAndCauses) {
  EXPECT_EQ(BadToken.Error(), "SDK error: code: 3, message: bad authorization string");
  auto with = WithError(GRPCInitError, absl::UnavailableError("dial failed"));
  EXPECT_EQ(with.Error(), "SDK error: code: 14, message: ombrix grpc service init failed, err: dial failed");
  EXPECT_EQ(GRPCInitError.Error(), "SDK error: code: 14, message: ombrix grpc service init failed");
  EXPECT_TRUE(Is(with.ToStatus(), GRPCInitError));
}

}  // namespace
}  // namespace ombrix::api::utils
