/*
 * Checks the YAML depth estimate by itself, then LoadYaml, which runs it before yaml-cpp. The
 * table pairs forms that add levels with look-alikes that must not, such as brackets in quotes,
 * comments and block scalars. The loader tests check that depth errors carry one fixed message and
 * a zero-based mark, while other failures keep the library's text.
 */
#include "pkg/utils/depthlimit/yaml_depth.h"

#include <gtest/gtest.h>

#include <string>

#include "pkg/utils/depthlimit/yaml_load.h"

namespace vorn::utils::depthlimit {
namespace {

std::string Repeat(const std::string& piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

// Each line is one space deeper than the one before, so every line adds a block level, the final
// value included: IndentedMaps(100) reaches 101.
std::string IndentedMaps(int depth, int indent = 0) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += std::string(indent + i, ' ') + "k:\n";
  return s + std::string(indent + depth, ' ') + "v\n";
}

TEST(YamlDepthTest, EstimatesNestingOfEveryForm) {
  struct Case {
    const char* name;
    std::string text;
    bool too_deep;
  };
  // The key before the flow brackets takes one block level, so only kMaxDepth - 1 brackets fit
  // after it.
  const Case cases[] = {
      {"flow at the limit", "a: " + Repeat("[", kMaxDepth - 1) + Repeat("]", kMaxDepth - 1) + "\n", false},
      {"flow past the limit", "a: " + Repeat("[", kMaxDepth) + Repeat("]", kMaxDepth) + "\n", true},
      {"flow over lines", "a: {\n" + Repeat("b: [\n", 600) + "1" + Repeat("]", 600) + "}\n", true},
      {"unclosed flow", Repeat("{", 100000), true},
      {"compact sequences", Repeat("- ", 600) + "x\n", true},
      {"indented mappings", IndentedMaps(600), true},
      {"indented mappings, shallow", IndentedMaps(100), false},
      {"brackets in quotes", "a: '" + Repeat("[", 600) + "'\nb: \"" + Repeat("{\\\"", 600) + "\"\n", false},
      {"brackets in plain scalars and comments", "a: x" + Repeat("[", 600) + "\n# " + Repeat("{", 600) + "\n", false},
      {"block scalar content", "a: |-\n" + IndentedMaps(600, 2) + "b: 1\n", false},
      {"block scalar with a comment", "a: > # folded\n" + Repeat(" [", 600) + "\n", false},
      {"documents", Repeat("---\n" + IndentedMaps(100), 10), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindTooDeepYaml(c.text).has_value(), c.too_deep) << c.name;
  }
}

TEST(YamlLoadTest, RefusesDeepTextsAsParseErrors) {
  YAML::Node node;
  auto err = LoadYaml("a:\n  b: " + Repeat("[", 100000), &node);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->msg, "nested too deeply");
  EXPECT_EQ(err->mark.line, 1);
  // The two keys take two levels, so bracket 511 is the first past the limit. The first bracket
  // has zero-based column 5, which puts number 511 at 5 + 510 = 515.
  EXPECT_EQ(err->mark.column, 5 + kMaxDepth - 2);
  EXPECT_NE(std::string(err->what()).find("line 2, column"), std::string::npos) << err->what();

  // Below our estimate the library's own guard may stop first: same reason.
  err = LoadYaml(Repeat("- ", kMaxDepth - 1) + "x\n", &node);
  // The estimate is 1 + 511 = 512, exactly the limit, so an error here can only come from
  // yaml-cpp.
  if (err) {
    EXPECT_EQ(err->msg, "nested too deeply");
  }
}

TEST(YamlLoadTest, KeepsTheLibraryErrorsAndLoadsFineTexts) {
  YAML::Node node;
  auto err = LoadYaml("a: [1, 2\n", &node);
  ASSERT_TRUE(err);
  EXPECT_NE(err->msg, "nested too deeply");
  EXPECT_FALSE(err->msg.empty());

  // The quoted bracket must not count as an open one, or the lines after it would be read as flow
  // content.
  ASSERT_FALSE(LoadYaml("a:\n  b: [1, {c: 'x[y'}]\n  d: |\n    text\n", &node));
  EXPECT_EQ(node["a"]["b"][1]["c"].as<std::string>(), "x[y");
  EXPECT_EQ(node["a"]["d"].as<std::string>(), "text\n");
}

}  // namespace
}  // namespace vorn::utils::depthlimit
