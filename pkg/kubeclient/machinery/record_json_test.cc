/*
 * Checks the codec that turns records into JSON and back from a table of fields, which a record
 * supplies through a JsonFields overload whose unnamed pointer parameter only selects the type.
 * The first tests compare exact text for a record mixing Always, OmitEmpty and Inline entries, so
 * key order counts. Later ones feed wrong JSON types and compare whole error messages, first
 * through the tables and then through a hand-written from_json that throws. The last pins the
 * written form of Condition.
 */
#include "pkg/kubeclient/machinery/record_json.h"

#include <gtest/gtest.h>

#include "pkg/kubeclient/machinery/condition.h"

namespace vorn::kubeclient::inline machinery {
namespace {

// Records take the codec through these, as in the records' own namespaces.
using kubeclient::from_json;
using kubeclient::to_json;

struct Inner {
  std::string name;
  friend bool operator==(const Inner&, const Inner&) = default;
};
constexpr auto JsonFields(const Inner*) { return std::tuple{OmitEmpty("name", &Inner::name)}; }

// Mixes plain, optional, container and nested members so that empty, null and absent can be told
// apart. The defaulted operator== lets the round-trip test compare whole records.
struct Sample {
  TypeMeta type_meta;
  std::string always_text;
  std::string omitted_text;
  int64_t omitted_number = 0;
  std::optional<bool> flag;
  std::optional<Inner> maybe;
  // Separates null from an empty list: nullopt is written as null, an engaged empty vector as [].
  std::optional<std::vector<std::string>> null_list;
  // The elements are optional so that a null inside the array comes back as nullopt and not as an
  // empty Inner.
  std::vector<std::optional<Inner>> holes;
  std::map<std::string, std::string> labels;
  Inner nested;
  std::optional<Json> raw;
  friend bool operator==(const Sample&, const Sample&) = default;
};
constexpr auto JsonFields(const Sample*) {
  using T = Sample;
  // Table order is output order, so moving an entry changes the text compared below. Inline puts
  // kind and apiVersion at the top level instead of under a key of their own.
  return std::tuple{Inline(&T::type_meta),
                    Always("alwaysText", &T::always_text),
                    OmitEmpty("omittedText", &T::omitted_text),
                    OmitEmpty("omittedNumber", &T::omitted_number),
                    Always("flag", &T::flag),
                    OmitEmpty("maybe", &T::maybe),
                    Always("nullList", &T::null_list),
                    OmitEmpty("holes", &T::holes),
                    OmitEmpty("labels", &T::labels),
                    OmitEmpty("nested", &T::nested),
                    Always("raw", &T::raw)};
}

TEST(RecordJson, EmptyRecordWritesAlwaysKeysNullsAndNestedRecords) {
  // Always entries appear even when empty, as "" or null, while OmitEmpty drops the empty string,
  // zero, nullopt and empty containers. The plain record nested still comes out as {}, because a
  // record member does not count as empty.
  EXPECT_EQ(Encode(Sample{}),
            R"({"alwaysText":"","flag":null,"nullList":null,"nested":{},"raw":null})");
}

TEST(RecordJson, FilledRecordKeepsTableOrderAndRoundTrips) {
  Sample s;
  s.type_meta = {"Sample", "x.io/v1"};
  s.omitted_text = "t";
  // This is 2 to the power of 32; cut to 32 bits it would become 0 and the key would vanish.
  s.omitted_number = 4294967296;
  s.flag = false;
  // An engaged optional is written even if the record inside is empty: "maybe":{} here, against no
  // key at all for nullopt.
  s.maybe = Inner{};
  s.null_list = std::vector<std::string>{};
  s.holes = {std::nullopt, Inner{"a"}};
  // Given as b then a, yet written a then b because std::map iterates in sorted order. The raw
  // object on the next line keeps z before a, so Json has to preserve insertion order.
  s.labels = {{"b", "2"}, {"a", "1"}};
  s.raw = Json::parse(R"({"z":1,"a":[true]})");
  std::string text = Encode(s);
  EXPECT_EQ(text,
            R"({"kind":"Sample","apiVersion":"x.io/v1","alwaysText":"","omittedText":"t","omittedNumber":4294967296,)"
            R"("flag":false,"maybe":{},"nullList":[],"holes":[null,{"name":"a"}],"labels":{"a":"1","b":"2"},)"
            R"("nested":{},"raw":{"z":1,"a":[true]}})");
  auto back = Decode<Sample>(std::string_view(text));
  ASSERT_TRUE(back.ok()) << back.status();
  EXPECT_EQ(*back, s);
}

TEST(RecordJson, ReadingIgnoresUnknownKeysAndTakesNullAsZero) {
  // The unknown key is skipped together with its nested value. A null for alwaysText leaves the
  // empty string and is no type error, unlike the number 5 in the next test.
  auto s = Decode<Sample>(std::string_view(R"({"unknown":{"deep":1},"alwaysText":null,"flag":true,"nullList":null})"));
  ASSERT_TRUE(s.ok()) << s.status();
  EXPECT_EQ(s->always_text, "");
  EXPECT_EQ(s->flag, true);
  EXPECT_FALSE(s->null_list.has_value());
}

TEST(RecordJson, WrongKindsAreErrors) {
  EXPECT_FALSE(Decode<Sample>(std::string_view(R"({"alwaysText":5})")).ok());
  EXPECT_FALSE(Decode<Sample>(std::string_view(R"({"holes":{}})")).ok());
  // The rule holds for the root as well: a Sample cannot be read from an array.
  EXPECT_FALSE(Decode<Sample>(std::string_view(R"([1])")).ok());
}

struct Port {
  int32_t port = 0;
  uint32_t weight = 0;
  double share = 0;
};
constexpr auto JsonFields(const Port*) {
  return std::tuple{OmitEmpty("port", &Port::port), OmitEmpty("weight", &Port::weight),
                    OmitEmpty("share", &Port::share)};
}
struct Object {
  TypeMeta type_meta;
  ObjectMeta metadata;
  std::vector<Port> spec;
};
constexpr auto JsonFields(const Object*) { return ObjectFields<Object>(); }

// A value of the wrong JSON type is refused, never dropped or coerced, and the
// error names the field in our words (callers read it in their answers).
TEST(RecordJson, WrongTypesNameTheFieldAndAreNeverDropped) {
  // Paths join keys with dots and leave out array indexes and map keys: a bad port in the first
  // spec element is reported as spec.port, a bad label a as metadata.labels. The type named is
  // that of the innermost value, so a bad element of ownerReferences says object, not array.
  // Numbers that do not fit are refused rather than rounded or wrapped, such as 1.5 or 2147483648
  // for an int32.
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {R"({"metadata":5})", "json: cannot unmarshal number into field metadata of type object"},
      {R"({"metadata":"x"})", "json: cannot unmarshal string into field metadata of type object"},
      {R"({"metadata":[]})", "json: cannot unmarshal array into field metadata of type object"},
      {R"({"metadata":{"name":5}})", "json: cannot unmarshal number into field metadata.name of type string"},
      {R"({"metadata":{"generation":"1"}})", "json: cannot unmarshal string into field metadata.generation of type int64"},
      {R"({"metadata":{"labels":{"a":1}}})", "json: cannot unmarshal number into field metadata.labels of type string"},
      {R"({"metadata":{"creationTimestamp":5}})",
       "json: cannot unmarshal number into field metadata.creationTimestamp of type string"},
      {R"({"metadata":{"ownerReferences":[7]}})",
       "json: cannot unmarshal number into field metadata.ownerReferences of type object"},
      {R"({"metadata":{"ownerReferences":[{"controller":"yes"}]}})",
       "json: cannot unmarshal string into field metadata.ownerReferences.controller of type bool"},
      {R"({"kind":5})", "json: cannot unmarshal number into field kind of type string"},
      {R"({"spec":[{"port":true}]})", "json: cannot unmarshal boolean into field spec.port of type int32"},
      {R"({"spec":[{"port":1.5}]})", "json: cannot unmarshal number into field spec.port of type int32"},
      {R"({"spec":[{"port":2147483648}]})", "json: cannot unmarshal number into field spec.port of type int32"},
      {R"({"spec":[{"weight":-1}]})", "json: cannot unmarshal number into field spec.weight of type uint32"},
      {R"({"spec":[{"share":"1"}]})", "json: cannot unmarshal string into field spec.share of type float64"},
      {R"({"spec":{}})", "json: cannot unmarshal object into field spec of type array"},
      {R"(5)", "json: cannot unmarshal number into a value of type object"},
  };
  for (const auto& c : cases) {
    auto got = Decode<Object>(std::string_view(c.text));
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.status().code(), absl::StatusCode::kInvalidArgument) << c.text;
    EXPECT_EQ(std::string(got.status().message()), c.want) << c.text;
  }
  // The limits themselves are accepted: 4294967295 is the largest uint32 and 2147483647 the
  // largest int32. An integer literal also serves a double, so 3 reads as 3.0.
  auto fine = Decode<Object>(std::string_view(
      R"({"metadata":{"name":"a","generation":2,"ownerReferences":[{"controller":true}]},)"
      R"("spec":[{"port":-80,"weight":4294967295,"share":0.5},{"port":2147483647,"share":3}]})"));
  ASSERT_TRUE(fine.ok()) << fine.status();
  EXPECT_EQ(fine->metadata.generation, 2);
  ASSERT_EQ(fine->spec.size(), 2u);
  EXPECT_EQ(fine->spec[0].port, -80);
  EXPECT_EQ(fine->spec[0].weight, 4294967295u);
  EXPECT_EQ(fine->spec[1].port, 2147483647);
  EXPECT_EQ(fine->spec[1].share, 3.0);
}

// A reader of its own that lets the library throw: the caller still gets our
// words, not the library's exception text.
struct Handwritten {
  int n = 0;
};
// at throws when the key is missing and get throws on a string, so the two cases below raise
// different exceptions.
void from_json(const Json& j, Handwritten& v) { v.n = j.at("n").get<int>(); }

TEST(RecordJson, LibraryExceptionsOfOtherReadersAreWordedAsOurs) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {R"({"n":"x"})", "json: cannot unmarshal a value of the wrong JSON type"},
      {R"({})", "json: cannot unmarshal the value"},
  };
  for (const auto& c : cases) {
    Handwritten h;
    absl::Status st = FromJson(Json::parse(c.text), h);
    EXPECT_EQ(st.code(), absl::StatusCode::kInvalidArgument) << c.text;
    EXPECT_EQ(std::string(st.message()), c.want) << c.text;
  }
}

TEST(RecordJson, ConditionWritesTheKubernetesForm) {
  Condition c;
  c.type = "Ready";
  c.status = std::string(kConditionTrue);
  // The unset transition time is still written, as null, and reason and message as empty strings,
  // whereas the unset observed generation has no key.
  EXPECT_EQ(Encode(c), R"({"type":"Ready","status":"True","lastTransitionTime":null,"reason":"","message":""})");
  // The time is written in UTC with whole seconds. The generation is set after it but still
  // printed before it, as output follows the field order and not the order of assignment.
  c.last_transition_time = Time::FromSeconds(1700000000);
  c.observed_generation = 2;
  EXPECT_EQ(Encode(c), R"({"type":"Ready","status":"True","observedGeneration":2,)"
                       R"("lastTransitionTime":"2023-11-14T22:13:20Z","reason":"","message":""})");
}

}  // namespace
}  // namespace vorn::kubeclient::machinery
