#include "pkg/utils/depthlimit/json_depth.h"

#include <gtest/gtest.h>

#include <string>

#include "pkg/utils/depthlimit/json_parse.h"

namespace vorn::utils::depthlimit {
namespace {

std::string Nested(int depth, char open, char close, const std::string& inner = "1") {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open == '{' ? std::string("{\"a\":") : std::string(1, open);
  s += inner;
  s += std::string(depth, close);
  return s;
}

TEST(JsonDepthTest, FindsTheFirstBracketPastTheLimit) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::size_t> offset;
  };
  const Case cases[] = {
      {"arrays at the limit", Nested(kMaxDepth, '[', ']'), std::nullopt},
      {"arrays past the limit", Nested(kMaxDepth + 1, '[', ']'), kMaxDepth},
      {"objects past the limit", Nested(kMaxDepth + 1, '{', '}'), kMaxDepth * 5},
      {"siblings do not add up", std::string("[") + [] {
         std::string s;
         for (int i = 0; i < 2000; ++i) s += "[],";
         return s;
       }() + "1]", std::nullopt},
      {"brackets in strings", "[\"" + std::string(2000, '[') + "\\\"" + std::string(2000, '{') + "\"]", std::nullopt},
      {"unclosed deep text", std::string(100000, '['), kMaxDepth},
  };
  for (const auto& c : cases) {
    auto got = FindTooDeepJson(c.text);
    ASSERT_EQ(got.has_value(), c.offset.has_value()) << c.name;
    if (got) EXPECT_EQ(got->offset, *c.offset) << c.name;
  }
}

TEST(JsonDepthTest, PositionCountsLines) {
  const std::string text = "{\n  \"a\":\n" + std::string(kMaxDepth, '[');
  auto got = FindTooDeepJson(text);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->line, 3);
  EXPECT_EQ(got->column, kMaxDepth);
  EXPECT_EQ(TooDeepJsonMessage(*got), "parse error at line 3, column 512: JSON nested too deeply");
}

TEST(JsonParseTest, RefusesDeepTextsAndKeepsTheLibraryErrors) {
  // Both shapes of a hostile body: they would overflow the stack once built.
  for (const std::string& deep : {Nested(50000, '[', ']'), Nested(100000, '{', '}')}) {
    auto plain = ParseJson<nlohmann::json>(deep);
    auto ordered = ParseJson<nlohmann::ordered_json>(deep);
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.status().code(), absl::StatusCode::kInvalidArgument);
    EXPECT_NE(plain.status().message().find("JSON nested too deeply"), std::string::npos) << plain.status();
    EXPECT_EQ(ordered.status(), plain.status());
  }
  auto fine = ParseJson<nlohmann::ordered_json>(Nested(kMaxDepth, '{', '}'));
  ASSERT_TRUE(fine.ok()) << fine.status();
  EXPECT_TRUE(fine->is_object());

  auto broken = ParseJson(R"({"a":)");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_NE(broken.status().message().find("[json.exception.parse_error.101]"), std::string::npos) << broken.status();
}

}  // namespace
}  // namespace vorn::utils::depthlimit
