/*
 * Checks the depth scan by itself and then through ParseJson, which runs it before the nlohmann
 * parser. The scan tests compare exact offsets, lines and columns around kMaxDepth. The parse
 * tests run most inputs through both the plain and the ordered JSON type and require equal
 * statuses, so the error text cannot depend on which type a caller picks.
 */
#include "pkg/utils/depthlimit/json_depth.h"

#include <gtest/gtest.h>

#include <string>

#include "pkg/utils/depthlimit/json_parse.h"

namespace vorn::utils::depthlimit {
namespace {

// Each object level opens with five characters, so two levels around the default inner value read
// {"a":{"a":1}}; arrays open with one character per level.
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
  // Offsets count from zero, so with single-character openers the first refused bracket, number
  // kMaxDepth + 1, stands at offset kMaxDepth. Objects need five characters per level, which puts
  // it at kMaxDepth * 5 = 2560. Cases without an offset must pass the scan.
  const Case cases[] = {
      {"arrays at the limit", Nested(kMaxDepth, '[', ']'), std::nullopt},
      {"arrays past the limit", Nested(kMaxDepth + 1, '[', ']'), kMaxDepth},
      {"objects past the limit", Nested(kMaxDepth + 1, '{', '}'), kMaxDepth * 5},
      {"siblings do not add up", std::string("[") + [] {
         std::string s;
         // Each pair closes before the next opens, so the depth never exceeds 2 however many there
         // are.
         for (int i = 0; i < 2000; ++i) s += "[],";
         return s;
       }() + "1]", std::nullopt},
      {"brackets in strings", "[\"" + std::string(2000, '[') + "\\\"" + std::string(2000, '{') + "\"]", std::nullopt},
      {"unclosed deep text", std::string(100000, '['), kMaxDepth},
  };
  for (const auto& c : cases) {
    auto got = FindTooDeepJson(c.text);
    ASSERT_EQ(got.has_value(), c.offset.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->offset, *c.offset) << c.name;
    }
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
  // Exactly kMaxDepth levels must still parse: the limit itself is allowed, and only the next
  // level is refused.
  auto fine = ParseJson<nlohmann::ordered_json>(Nested(kMaxDepth, '{', '}'));
  ASSERT_TRUE(fine.ok()) << fine.status();
  EXPECT_TRUE(fine->is_object());

  // The text is five characters long, so the missing value is reported at column 6, one past the
  // end.
  auto broken = ParseJson(R"({"a":)");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(std::string(broken.status().message()), "parse error at line 1, column 6: unexpected end of JSON input");
}

// Callers read these texts in answers: where the text stops being JSON, in
// our words, never the parser's exception ids.
TEST(JsonParseTest, SyntaxErrorsSayWhereInTheirOwnWords) {
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"x", "parse error at line 1, column 1: invalid character 'x'"},
      {"", "parse error at line 1, column 1: unexpected end of JSON input"},
      {"  ", "parse error at line 1, column 3: unexpected end of JSON input"},
      {"[1,]", "parse error at line 1, column 4: invalid character ']'"},
      {"{\n\"a\" 1}", "parse error at line 2, column 5: invalid character '1'"},
      {"{\"a\":\"b\nc\"}", "parse error at line 1, column 8: invalid byte 0x0a"},
      {"{\"a\":1} x", "parse error at line 1, column 9: invalid character 'x'"},
      {"\"abc", "parse error at line 1, column 5: unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    auto plain = ParseJson<nlohmann::json>(c.text);
    auto ordered = ParseJson<nlohmann::ordered_json>(c.text);
    ASSERT_FALSE(plain.ok()) << c.text;
    EXPECT_EQ(plain.status().code(), absl::StatusCode::kInvalidArgument) << c.text;
    EXPECT_EQ(std::string(plain.status().message()), c.want) << c.text;
    EXPECT_EQ(ordered.status(), plain.status()) << c.text;
  }
}

}  // namespace
}  // namespace vorn::utils::depthlimit
