/*
 * Runs ParseTolerantVersion over one table of texts it must repair or accept and one list it must
 * refuse, printing the text at fault.
 */
#include "pkg/portune/biz/edgeapp/overridemanager/kubeedge_version.h"

#include <string>

#include "gtest/gtest.h"

namespace vorn::portune::biz::edgeapp::overridemanager {
namespace {

TEST(ParseTolerantVersionTest, ReadsTolerantly) {
  struct {
    std::string text;
    uint64_t major, minor, patch;
  } cases[] = {
      {"v1.19.3", 1, 19, 3}, {" 1.20 ", 1, 20, 0}, {"1", 1, 0, 0},         {"v01.020.03", 1, 20, 3},
      {"1.21.0-rc.1+b5", 1, 21, 0}, {"2.0.0+build", 2, 0, 0}, {"0.0.0-0", 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto v = ParseTolerantVersion(c.text);
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.status();
    EXPECT_EQ(v->major, c.major) << c.text;
    EXPECT_EQ(v->minor, c.minor) << c.text;
    EXPECT_EQ(v->patch, c.patch) << c.text;
  }
}

TEST(ParseTolerantVersionTest, RejectsWithInternal) {
  for (std::string text : {"", "v", "vv1.2.3", "1.20-rc1", "1.x.0", "1.2.3.4", "1.2.3-", "1.2.3-01", "1.2.3+a..b",
                           "1..2"}) {
    auto v = ParseTolerantVersion(text);
    ASSERT_FALSE(v.ok()) << text;
    EXPECT_EQ(v.status().code(), absl::StatusCode::kInternal) << text;
    EXPECT_EQ(v.status().message(), "Invalid version format") << text;
  }
}

}  // namespace
}  // namespace vorn::portune::biz::edgeapp::overridemanager
