/*
 * Checks the values-tree helpers by round trip: each test builds a tree, writes it with
 * EmitValues, loads the text back and inspects the loaded nodes. What counts is how a YAML reader
 * sees the values, not the exact text emitted.
 */
#include "pkg/stewel/edgeunit/installer/types/values_tree.h"

#include <string>

#include <gtest/gtest.h>

namespace vorn::stewel::edgeunit::installer::types {
namespace {

TEST(ValuesTreeTest, TextStaysTextWhateverItHolds) {
  const std::string texts[] = {"v1.17.0", "1.17", "10", "0x1F", "1e3", "true", "yes", "off", "null", "~", "",
                               "a: b",    "x\ny: 1", "- item", "#c", "[1]", "{k: v}", "it's", "\"q\""};
  for (const std::string& t : texts) {
    YAML::Node root;
    root["key"] = Text(t);
    root["n"] = 7;
    root["b"] = false;
    YAML::Node back = YAML::Load(EmitValues(root));
    // Written raw, a text such as "x\ny: 1" would add a key y, so a map of exactly three keys
    // shows that the text stayed inside its own value.
    ASSERT_TRUE(back.IsMap()) << t;
    EXPECT_EQ(back.size(), 3u) << t;
    const YAML::Node& v = back["key"];
    ASSERT_TRUE(v.IsScalar()) << t;
    EXPECT_EQ(v.Scalar(), t);
    // yaml-cpp tags a plain scalar "?" and a quoted one "!", so this proves the number was left
    // unquoted.
    EXPECT_EQ(back["n"].Tag(), "?");
    EXPECT_EQ(back["b"].Scalar(), "false");
  }
  for (const std::string t : {"1.17", "10", "true", "yes", "", "null", "0x1F", "1e3"}) {
    YAML::Node root;
    root["key"] = Text(t);
    EXPECT_EQ(YAML::Load(EmitValues(root))["key"].Tag(), "!") << t << " must be quoted";
  }
}

TEST(ValuesTreeTest, EmptyCollectionsAndResources) {
  YAML::Node root;
  root["m"] = EmptyMap();
  root["s"] = EmptySeq();
  root["r"] = ResourcesNode({.limits_cpu = "400m", .limits_memory = "256Mi", .requests_cpu = "200m",
                             .requests_memory = "128Mi"});
  YAML::Node back = YAML::Load(EmitValues(root));
  EXPECT_TRUE(back["m"].IsMap());
  EXPECT_EQ(back["m"].size(), 0u);
  EXPECT_TRUE(back["s"].IsSequence());
  EXPECT_EQ(back["s"].size(), 0u);
  EXPECT_EQ(back["r"]["limits"]["cpu"].Scalar(), "400m");
  EXPECT_EQ(back["r"]["requests"]["memory"].Scalar(), "128Mi");
}

}  // namespace
}  // namespace vorn::stewel::edgeunit::installer::types
