/*
 * Checks the toleration helpers on v1alpha1 pod specs written as protobuf text. Creation must set
 * three fields and leave the optional ones unset, and lookup must return the first index whose key
 * is set and equal. Appending rests on that lookup, so the cases for it cover a key already there,
 * a list without keys and an empty list.
 */
#include "pkg/integration/quarn/toleration.h"

#include <gtest/gtest.h>

#include "google/protobuf/text_format.h"

namespace vorn::integration::quarn {
namespace {

using ::vorn::io::api::core::v1alpha1::PodSpec;

constexpr std::string_view kEdge = "node-role.kubernetes.io/edge";

PodSpec Spec(const std::string& text) {
  PodSpec spec;
  // A parse failure is not fatal: the test goes on with what was parsed, and the printed text
  // tells which spec was wrong.
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &spec)) << text;
  return spec;
}

TEST(CreateToleration, SetsKeyOperatorAndEffectOnly) {
  const auto t = CreateToleration(kEdge);
  EXPECT_EQ(t.key(), kEdge);
  EXPECT_EQ(t.operator_(), "Exists");
  EXPECT_EQ(t.effect(), "NoSchedule");
  // Presence is asked for here, because an unset field and one set to its default read the same
  // through the getter.
  EXPECT_FALSE(t.has_value());
  EXPECT_FALSE(t.has_tolerationseconds());
}

TEST(HasTolerationKey, FirstSetKeyThatMatches) {
  struct Case {
    std::string spec;
    int want;
  } cases[] = {
      {"", -1},
      // An unset key is no key, though an empty text asked for would equal it.
      {R"(tolerations { operator: "Exists" })", -1},
      {R"(tolerations { key: "a" } tolerations { key: "node-role.kubernetes.io/edge" }
          tolerations { key: "node-role.kubernetes.io/edge" effect: "NoExecute" })", 1},
      {R"(tolerations { key: "node-role.kubernetes.io/edge-x" })", -1},
  };
  for (const auto& c : cases) {
    // The spec is a temporary that lives to the end of the full expression, long enough for the
    // lookup to read the list inside it.
    EXPECT_EQ(HasTolerationKey(Spec(c.spec).tolerations(), kEdge), c.want) << c.spec;
  }
  EXPECT_EQ(HasTolerationKey(Spec(R"(tolerations { operator: "Exists" })").tolerations(), ""), -1);
  EXPECT_EQ(HasTolerationKey(Spec(R"(tolerations { key: "" })").tolerations(), ""), 0);
}

TEST(AddToleration, AppendsOnlyWhenTheKeyIsMissing) {
  // Present with another operator and effect: left as it is.
  PodSpec with = Spec(R"(tolerations { key: "node-role.kubernetes.io/edge" operator: "Equal" effect: "NoExecute" })");
  const PodSpec before = with;
  AddToleration(with.mutable_tolerations(), kEdge);
  // Comparing the serialized bytes catches a changed operator or effect as well as an added entry.
  EXPECT_EQ(with.SerializeAsString(), before.SerializeAsString());

  // Only keyless tolerations: the edge toleration goes at the end.
  PodSpec keyless = Spec(R"(tolerations { operator: "Exists" } tolerations { effect: "NoSchedule" })");
  AddToleration(keyless.mutable_tolerations(), kEdge);
  // Fatal on purpose: tolerations(2) is read next and needs three entries.
  ASSERT_EQ(keyless.tolerations_size(), 3);
  EXPECT_EQ(keyless.tolerations(2).SerializeAsString(), CreateToleration(kEdge).SerializeAsString());
  EXPECT_EQ(keyless.tolerations(0).operator_(), "Exists");

  // Twice adds once.
  PodSpec empty;
  AddToleration(empty.mutable_tolerations(), kEdge);
  // This call finds the key at index 0 and returns before adding.
  AddToleration(empty.mutable_tolerations(), kEdge);
  EXPECT_EQ(empty.tolerations_size(), 1);
}

}  // namespace
}  // namespace vorn::integration::quarn
