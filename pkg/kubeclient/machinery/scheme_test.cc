/*
 * Exercises the scheme with two small local records: repeated registration, a clash of types,
 * lookup by type and by kind, and decoding into a typed object. A second test checks that a
 * builder stops at its first failing function.
 */
#include "pkg/kubeclient/machinery/scheme.h"

#include <gtest/gtest.h>

#include "pkg/kubeclient/machinery/record_json.h"

namespace vorn::kubeclient::inline machinery {
namespace {

// Records take the codec through these, as in the records' own namespaces.
using kubeclient::from_json;
using kubeclient::to_json;

struct Thing {
  TypeMeta type_meta;
  ObjectMeta metadata;
};
constexpr auto JsonFields(const Thing*) {
  return std::tuple{Inline(&Thing::type_meta), Always("metadata", &Thing::metadata)};
}
struct Other {
  TypeMeta type_meta;
};
constexpr auto JsonFields(const Other*) { return std::tuple{Inline(&Other::type_meta)}; }

TEST(Scheme, RegistersKindsOnceAndDecodesThem) {
  Scheme s;
  GroupVersion gv{"x.io", "v1"};
  ASSERT_TRUE(s.AddKnownType<Thing>(gv, "Thing").ok());
  // The repeat must not add a second entry, which the ObjectKinds check below would show.
  ASSERT_TRUE(s.AddKnownType<Thing>(gv, "Thing").ok());
  ASSERT_TRUE(s.AddMetaKinds(gv).ok());
  ASSERT_TRUE(s.AddMetaKinds(gv).ok());
  // A different type under a taken name is refused, and the entry for Thing stays, as the decoding
  // below needs.
  EXPECT_FALSE(s.AddKnownType<Other>(gv, "Thing").ok());
  EXPECT_EQ(s.ObjectKinds<Thing>(), (std::vector<GroupVersionKind>{{"x.io", "v1", "Thing"}}));
  EXPECT_TRUE(s.Recognizes({"x.io", "v1", "WatchEvent"}));
  EXPECT_FALSE(s.Recognizes({"x.io", "v2", "Thing"}));

  auto d = s.Decode(Json::parse(R"({"apiVersion":"x.io/v1","kind":"Thing","metadata":{"name":"a"}})"));
  ASSERT_TRUE(d.ok()) << d.status();
  ASSERT_NE(d->As<Thing>(), nullptr);
  EXPECT_EQ(d->As<Thing>()->metadata.name, "a");
  // Asking for another type than the decoded one gives null, not a wrong cast.
  EXPECT_EQ(d->As<Other>(), nullptr);
  EXPECT_FALSE(s.Decode(Json::parse(R"({"apiVersion":"x.io/v2","kind":"Thing"})")).ok());
  // ListOptions is registered but has no decoder, so this fails like an unknown kind.
  EXPECT_FALSE(s.Decode(Json::parse(R"({"apiVersion":"x.io/v1","kind":"ListOptions"})")).ok());
}

TEST(SchemeBuilder, StopsAtTheFirstError) {
  int ran = 0;
  SchemeBuilder b{[&](Scheme&) { ++ran; return absl::InternalError("boom"); },
                  [&](Scheme&) { ++ran; return absl::OkStatus(); }};
  Scheme s;
  EXPECT_EQ(b.AddToScheme(s).message(), "boom");
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace vorn::kubeclient::machinery
