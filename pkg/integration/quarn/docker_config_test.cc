/*
 * Tests the conversion in both directions. One test builds a secret, compares its exact text and
 * reads it back to the same credentials; the other feeds secrets that must be refused and compares
 * the messages.
 */
#include "pkg/integration/quarn/docker_config.h"

#include <string>

#include <gtest/gtest.h>

#include "absl/strings/escaping.h"

namespace vorn::integration::quarn {
namespace {

namespace core = ::quarn::io::api::core::v1alpha1;

// Without data the key is missing altogether, while an empty string stores the key with an empty
// value. The refusal test needs both forms.
core::Secret MakeSecret(const std::string& type, std::optional<std::string> data) {
  core::Secret s;
  s.mutable_metadata()->set_name("reg");
  s.mutable_metadata()->set_namespace_("kubeedge");
  s.set_type(type);
  if (data) (*s.mutable_data())[".dockerconfigjson"] = *data;
  return s;
}

TEST(DockerConfigTest, SecretRoundTrip) {
  DockerConfig config{"kubeedge", "reg", std::nullopt};
  // The second call for a.io replaces the first, so "u" and its password with the HTML characters
  // must not show up in the text below.
  config.AddAuth("a.io", {"u", "p<&>"}).AddAuth("a.io", {"u2", "p2"}).AddAuth("b.io", {"v", "q"});
  auto secret = config.ToSecret();
  ASSERT_TRUE(secret.ok());
  EXPECT_EQ(secret->type(), "kubernetes.io/dockerconfigjson");
  std::string raw;
  ASSERT_TRUE(absl::Base64Unescape(secret->data().at(".dockerconfigjson"), &raw));
  // An exact comparison also fixes the order: hosts sorted, and username before password, which is
  // not alphabetical.
  EXPECT_EQ(raw, R"({"auths":{"a.io":{"username":"u2","password":"p2"},"b.io":{"username":"v","password":"q"}}})");
  EXPECT_EQ(SecretJSON(*secret), R"({"metadata":{"name":"reg","namespace":"kubeedge"},"data":{".dockerconfigjson":")" +
                                     secret->data().at(".dockerconfigjson") + R"("},"type":"kubernetes.io/dockerconfigjson"})");

  auto back = NewWithSecret(&*secret);
  ASSERT_TRUE(back.ok()) << back.status();
  EXPECT_EQ(back->name, "reg");
  EXPECT_EQ(back->namespace_name, "kubeedge");
  EXPECT_EQ(back->auths, config.auths);
}

TEST(DockerConfigTest, NewWithSecretRefusesOtherSecrets) {
  struct Case {
    core::Secret secret;
    std::string want;
  };
  // Each secret passes the checks that come before the one it aims at. "not base64!" has 11
  // characters, which is not a multiple of 4. In the last case the text before the brackets is 9
  // characters long, so column 521 is the 512th of the 50000 brackets: parsing stops there and
  // does not read on to the end.
  const Case cases[] = {
      {MakeSecret("Opaque", absl::Base64Escape("{}")),
       "the func NewWithSecret(..) arg of secret reg unsupports type Opaque"},
      {MakeSecret("kubernetes.io/dockerconfigjson", std::nullopt),
       "the func NewWithSecret(..) arg of secret reg no .dockerconfigjson key or data is empty"},
      {MakeSecret("kubernetes.io/dockerconfigjson", ""),
       "the func NewWithSecret(..) arg of secret reg no .dockerconfigjson key or data is empty"},
      {MakeSecret("kubernetes.io/dockerconfigjson", "not base64!"), "failed to decode base64 reg DockerConfig"},
      {MakeSecret("kubernetes.io/dockerconfigjson", absl::Base64Escape("[1]")), "failed to parse secret reg DockerConfig"},
      {MakeSecret("kubernetes.io/dockerconfigjson", absl::Base64Escape(R"({"auths":)" + std::string(50000, '['))),
       "failed to parse secret reg DockerConfig: parse error at line 1, column 521: JSON nested too deeply"},
  };
  for (const Case& c : cases) {
    auto got = NewWithSecret(&c.secret);
    ASSERT_FALSE(got.ok());
    // Compares just the beginning, because some messages go on with the detail of the step that
    // failed.
    EXPECT_EQ(std::string(got.status().message()).substr(0, c.want.size()), c.want);
  }
  // Kept out of the table, whose cases hold a secret by value and so cannot express null.
  EXPECT_EQ(NewWithSecret(nullptr).status().message(), "the func NewWithSecret(..) arg of secret is nil");
}

}  // namespace
}  // namespace vorn::integration::quarn
