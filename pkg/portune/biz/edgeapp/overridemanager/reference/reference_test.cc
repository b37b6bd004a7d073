/*
 * Checks the reference parser by table: an input either fails with an exact message or splits into
 * domain, path, tag and digest and prints back as the same text. The parts are read by casting the
 * result to the Named, Tagged and Digested interfaces, so a part the reference lacks shows up as a
 * failed cast, which the table writes as an empty string. Separate tests bound the time spent on a
 * long bad input, cover the familiar form and pin the concrete class behind a result.
 */
#include "pkg/portune/biz/edgeapp/overridemanager/reference/reference.h"

#include <chrono>
#include <string>

#include "gtest/gtest.h"

namespace vorn::portune::biz::edgeapp::overridemanager::reference {
namespace {

const std::string kHex64(64, 'a');

// Fields left out at the end of a row are empty strings, so a row that stops after the path also
// expects no tag and no digest.
struct Case {
  std::string input;
  std::string error;  // empty: parses
  std::string domain;
  std::string path;
  std::string tag;
  std::string digest;
};

// gtest finds this by argument-dependent lookup when it prints a parameter. The cut at 60
// characters keeps inputs of 256 and more out of the test output.
void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.input.substr(0, 60) << '"'; }

class ParseTest : public testing::TestWithParam<Case> {};

TEST_P(ParseTest, SplitsOrFails) {
  const Case& c = GetParam();
  auto r = Parse(c.input);
  if (!c.error.empty()) {
    ASSERT_FALSE(r.ok()) << c.input;
    EXPECT_EQ(r.status().message(), c.error) << c.input;
    return;
  }
  ASSERT_TRUE(r.ok()) << c.input << ": " << r.status();
  // Named, Tagged and Digested inherit Reference virtually, and C++ allows no static_cast down
  // from a virtual base, so the kind has to be asked for with dynamic_cast.
  const auto* named = dynamic_cast<const Named*>(r->get());
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->Domain(), c.domain);
  EXPECT_EQ(named->Path(), c.path);
  const auto* tagged = dynamic_cast<const Tagged*>(r->get());
  EXPECT_EQ(tagged ? tagged->Tag() : "", c.tag);
  const auto* digested = dynamic_cast<const Digested*>(r->get());
  EXPECT_EQ(digested ? digested->Digest() : "", c.digest);
  // Parse adds no default domain, so joining the parts again must give the input character for
  // character.
  EXPECT_EQ((*r)->String(), c.input);
}

// Some rows sit on either side of a limit. A sha256 value of 31 digits breaks the pattern, which
// wants at least 32, while 63 digits pass the pattern and fail the later length check. The domain
// counts towards the name limit: 250 letters, ".io" and "/abc" make 257, above 255.
INSTANTIATE_TEST_SUITE_P(
    Grammar, ParseTest,
    testing::Values(
        Case{"", "repository name must have at least one component"},
        Case{"Nginx", "repository name must be lowercase"},
        Case{"\xE2\x84\xAA" "ube", "repository name must be lowercase"},
        Case{"nginx:", "invalid reference format"},
        Case{"a-_b", "invalid reference format"},
        Case{"a___b", "invalid reference format"},
        Case{"a..b", "invalid reference format"},
        Case{"a/", "invalid reference format"},
        Case{"-a", "invalid reference format"},
        Case{"a--b", "", "", "a--b"},
        Case{"a__b", "", "", "a__b"},
        Case{"a.b", "", "", "a.b"},
        Case{"foo/bar", "", "foo", "bar"},
        Case{"foo", "", "", "foo"},
        Case{"a/b/c:v1", "", "a", "b/c", "v1"},
        Case{"reg.example:5000/app:v1", "", "reg.example:5000", "app", "v1"},
        Case{"Registry/app", "", "Registry", "app"},
        Case{"[::1]:5000/x", "", "[::1]:5000", "x"},
        Case{"[fe80::1%eth0]/x", "invalid reference format"},
        Case{"nginx:1.0@sha256:" + kHex64, "", "", "nginx", "1.0", "sha256:" + kHex64},
        Case{"nginx@sha256:" + kHex64, "", "", "nginx", "", "sha256:" + kHex64},
        Case{"nginx@sha256:" + std::string(63, 'a'), "invalid checksum digest length"},
        Case{"nginx@sha256:" + std::string(64, 'A'), "invalid checksum digest format"},
        Case{"nginx@md5:" + std::string(32, 'a'), "unsupported digest algorithm"},
        Case{"nginx@Md5:" + std::string(32, 'a'), "invalid checksum digest format"},
        Case{"nginx@sha512:" + std::string(128, 'f'), "", "", "nginx", "", "sha512:" + std::string(128, 'f')},
        Case{"nginx@sha256:" + std::string(31, 'a'), "invalid reference format"},
        Case{"x:" + std::string(128, 't'), "", "", "x", std::string(128, 't')},
        Case{"x:" + std::string(129, 't'), "invalid reference format"},
        Case{"x:.t", "invalid reference format"},
        Case{std::string(255, 'a'), "", "", std::string(255, 'a')},
        Case{std::string(256, 'a'), "repository name must not be more than 255 characters"},
        Case{std::string(250, 'd') + ".io/abc", "repository name must not be more than 255 characters"}));

// The bad character comes last, so a matcher that backtracks would try many ways of splitting the
// run of letters before giving up. Two seconds is a loose bound that a linear matcher meets
// easily.
TEST(ParseTest, LongRunOfLettersIsRejectedInLinearTime) {
  std::string s(100000, 'a');
  s += "!";
  auto start = std::chrono::steady_clock::now();
  auto r = Parse(s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), "invalid reference format");
}

// The "library/" prefix goes only if one component is left after it, so "library/a/b" keeps it.
// Without the default domain in the input nothing is dropped at all, as the last two rows show.
TEST(FamiliarTest, DropsDefaultDomainAndSingleLibraryPrefix) {
  struct {
    std::string in, out;
  } cases[] = {
      {"docker.io/library/redis:7", "redis:7"},
      {"docker.io/library/a/b", "library/a/b"},
      {"docker.io/someone/app@sha256:" + kHex64, "someone/app@sha256:" + kHex64},
      {"reg.example/library/redis", "reg.example/library/redis"},
      {"library/redis", "library/redis"},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.in);
    ASSERT_TRUE(r.ok()) << c.in;
    const auto* named = dynamic_cast<const Named*>(r->get());
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->Familiar()->String(), c.out) << c.in;
  }
}

TEST(ParseTest, KeepsTheKindOfReference) {
  auto full = Parse("a:1@sha256:" + kHex64);
  ASSERT_TRUE(full.ok());
  EXPECT_NE(dynamic_cast<const FullReference*>(full->get()), nullptr);
  auto repo = Parse("a");
  ASSERT_TRUE(repo.ok());
  EXPECT_NE(dynamic_cast<const Repository*>(repo->get()), nullptr);
  EXPECT_EQ(dynamic_cast<const Tagged*>(repo->get()), nullptr);
}

}  // namespace
}  // namespace vorn::portune::biz::edgeapp::overridemanager::reference
