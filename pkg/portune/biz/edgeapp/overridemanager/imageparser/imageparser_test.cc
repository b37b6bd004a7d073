/*
 * Checks the image parser from three sides: parsing a text and rebuilding it, splitting the host
 * off a name, and editing a Components value. The parse table compares the rebuilt text too, so a
 * part that was split correctly but joined wrongly still fails. Expected error texts are those of
 * the reference library, which Parse hands through.
 */
#include "pkg/portune/biz/edgeapp/overridemanager/imageparser/imageparser.h"

#include <string>

#include "gtest/gtest.h"

namespace vorn::portune::biz::edgeapp::overridemanager::imageparser {
namespace {

// A sha256 digest is 64 hexadecimal digits long; the error test below uses 63 to fall just short.
const std::string kDigest = "sha256:" + std::string(64, 'b');

TEST(ParseTest, SplitsComponents) {
  struct {
    std::string image, hostname, repository, tag, digest, rebuilt;
  } cases[] = {
      {"reg.example:5000/app:v1", "reg.example:5000", "app", "v1", "", "reg.example:5000/app:v1"},
      {"[::1]:5000/x", "[::1]:5000", "x", "", "", "[::1]:5000/x"},
      {"library/nginx", "", "library/nginx", "", "", "library/nginx"},
      {"localhost/app", "localhost", "app", "", "", "localhost/app"},
      {"Registry/app", "", "Registry/app", "", "", "Registry/app"},
      {"nginx@" + kDigest, "", "nginx", "", kDigest, "nginx@" + kDigest},
      // Both a tag and a digest: only the tag is kept.
      {"nginx:1.0@" + kDigest, "", "nginx", "1.0", "", "nginx:1.0"},
  };
  for (const auto& c : cases) {
    auto p = Parse(c.image);
    // An ASSERT, since the lines below dereference p, which holds no value after a failed parse.
    // The image is printed to tell the table rows apart.
    ASSERT_TRUE(p.ok()) << c.image << ": " << p.status();
    EXPECT_EQ(p->Hostname(), c.hostname) << c.image;
    EXPECT_EQ(p->Repository(), c.repository) << c.image;
    EXPECT_EQ(p->Tag(), c.tag) << c.image;
    EXPECT_EQ(p->Digest(), c.digest) << c.image;
    EXPECT_EQ(p->String(), c.rebuilt) << c.image;
  }
}

TEST(ParseTest, ReturnsTheReferenceErrorUnchanged) {
  auto p = Parse("nginx@sha256:" + std::string(63, 'a'));
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.status().message(), "invalid checksum digest length");
  EXPECT_EQ(Parse("Nginx").status().message(), "repository name must be lowercase");
}

// The cut is made at the first slash alone, so later slashes stay in the repository.
TEST(SplitHostnameTest, NeedsDotColonOrLocalhost) {
  EXPECT_EQ(SplitHostname("nginx"), std::make_pair(std::string(""), std::string("nginx")));
  EXPECT_EQ(SplitHostname("a/b/c"), std::make_pair(std::string(""), std::string("a/b/c")));
  EXPECT_EQ(SplitHostname("reg:5000/a/b"), std::make_pair(std::string("reg:5000"), std::string("a/b")));
}

// One object goes through the whole sequence, so each step starts from what the last one left. The
// rejected texts come first and must leave "1.0" in place; then the digest replaces the tag and
// "2.0" replaces the digest.
TEST(ComponentsTest, TagOrDigestOperations) {
  Components c("reg", "app", "1.0", "");
  c.SetTagOrDigest("");
  EXPECT_EQ(c.Tag(), "1.0");
  c.SetTagOrDigest("not a tag");
  EXPECT_EQ(c.String(), "reg/app:1.0");
  c.SetTagOrDigest(kDigest);
  EXPECT_EQ(c.Tag(), "");
  EXPECT_EQ(c.Digest(), kDigest);
  EXPECT_EQ(c.TagOrDigest(), kDigest);
  c.SetTagOrDigest("2.0");
  EXPECT_EQ(c.Digest(), "");
  EXPECT_EQ(c.String(), "reg/app:2.0");
  c.RemoveTagOrDigest();
  EXPECT_EQ(c.String(), "reg/app");

  // With no tag set, removal has to take the branch that clears the digest.
  Components d("", "app", "", kDigest);
  d.RemoveTagOrDigest();
  EXPECT_EQ(d.Digest(), "");
}

// The separator belongs to the part being joined, not to the repository: with the repository gone,
// "/" and ":" still appear.
TEST(ComponentsTest, StringIsNotValidatedAgain) {
  auto p = Parse("reg.example/nginx:1.0");
  ASSERT_TRUE(p.ok());
  p->RemoveRepository();
  EXPECT_EQ(p->String(), "reg.example/:1.0");
  p->RemoveHostname();
  EXPECT_EQ(p->String(), ":1.0");
}

}  // namespace
}  // namespace vorn::portune::biz::edgeapp::overridemanager::imageparser
