/*
 * Checks the mapper's decoder on literal YAML and then the read through a getter, with lambdas in
 * place of the dynamic properties. Good input is compared as a whole map, bad input by the start
 * of its message, and a getter's own error by full equality.
 */
#include "pkg/integration/dynamicproperties/kubeedge_version_mapper.h"

#include <string>

#include <gtest/gtest.h>

namespace vorn::integration::dynamicproperties {
namespace {

TEST(KubeEdgeVersionMapperTest, Decodes) {
  struct Case {
    std::string text;
    KubeEdgeVersionMapper want;
  };
  // The second case leaves out mosquitto for v1.16.2, which must give an empty string and not fail
  // the entry.
  const Case cases[] = {
      {"", {}},
      {"v1.17.0: {chartVersion: 1.17.0, mosquitto: 1.6.15}\nv1.16.2: {chartVersion: 1.16.2}\n",
       {{"v1.17.0", {"1.17.0", "1.6.15"}}, {"v1.16.2", {"1.16.2", ""}}}},
      // Numbers stay as written; unknown fields are ignored.
      {"v1.20:\n  chartVersion: 1.20\n  other: x\n", {{"v1.20", {"1.20", ""}}}},
  };
  for (const Case& c : cases) {
    auto got = DecodeKubeEdgeVersionMapper(c.text);
    ASSERT_TRUE(got.ok()) << got.status();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(KubeEdgeVersionMapperTest, BadYamlAndReaderErrors) {
  // The first three are valid YAML of the wrong shape, at the root, at a version and at a field.
  // The last two are not complete YAML, and the very last also nests 100000 deep.
  for (const std::string& text : {std::string("- a\n- b\n"), std::string("v1: [1, 2]\n"),
                                 std::string("v1: {chartVersion: [x]}\n"), std::string("a: {"),
                                 "v1: " + std::string(100000, '{')}) {
    auto got = DecodeKubeEdgeVersionMapper(text);
    ASSERT_FALSE(got.ok()) << text;
    // A search backwards from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(std::string(got.status().message()).rfind("failed to unmarshal data to KubeEdgeVersionMapper: ", 0), 0u)
        << got.status();
  }

  std::string asked;
  auto read = GetKubeEdgeVersionMapper([&](const std::string& key) -> absl::StatusOr<std::string> {
    // Noting the key proves that the read asks for the mapper's own property.
    asked = key;
    return std::string("v1: {chartVersion: '1'}");
  });
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(asked, "kubeedgeVersionMapper");
  EXPECT_EQ(read->at("v1").chart_version, "1");

  // The reader's error passes unchanged.
  auto failed = GetKubeEdgeVersionMapper(
      [](const std::string&) -> absl::StatusOr<std::string> { return absl::UnavailableError("failed to get configmap"); });
  EXPECT_EQ(failed.status(), absl::UnavailableError("failed to get configmap"));
}

}  // namespace
}  // namespace vorn::integration::dynamicproperties
