/*
 * Checks how the Kubernetes records, selectors, merge patches and request options turn into text
 * or JSON and back. Many checks compare exact output, so key order, spacing and omitted fields are
 * part of what they pin down. Each test builds its own values and shares nothing with the others
 * but the J helper.
 */
#include <gtest/gtest.h>

#include "pkg/kubeclient/client/rest_client.h"
#include "pkg/kubeclient/machinery/core_types.h"
#include "pkg/kubeclient/machinery/fields.h"
#include "pkg/kubeclient/machinery/labels.h"
#include "pkg/kubeclient/machinery/merge_patch.h"
#include "pkg/kubeclient/machinery/meta.h"
#include "pkg/kubeclient/machinery/options.h"
#include "pkg/kubeclient/machinery/status.h"

namespace vorn::kubeclient::inline machinery {
namespace {

// Dereferences the parse result unchecked, so it takes only well-formed literals.
Json J(std::string_view s) { return *ParseJson(s); }

TEST(ObjectMeta, ReadsToleratingUnknownFieldsManagedFieldsAndOffsets) {
  Json j = J(R"({"name":"a","namespace":"ns","uid":"u","resourceVersion":"7","generation":3,
    "creationTimestamp":"2024-01-02T03:04:05+02:00","deletionTimestamp":"2024-01-02T01:04:05.5Z",
    "labels":{"x":"1"},"finalizers":["f"],"somethingNew":{"a":1},
    "managedFields":[{"manager":"kubectl","operation":"Apply","time":"not a time","fieldsV1":{"f:data":{}}}]})");
  ObjectMeta m;
  ASSERT_TRUE(FromJson(j, m).ok());
  EXPECT_EQ(m.name, "a");
  EXPECT_EQ(m.generation, 3);
  // The time is taken with its own offset.
  EXPECT_EQ(FormatRfc3339(*m.creation_timestamp.value), "2024-01-02T01:04:05Z");
  // 03:04:05+02:00 is 01:04:05Z, and the deletion time 01:04:05.5Z floors to the same second.
  EXPECT_EQ(m.creation_timestamp.UnixSeconds(), m.deletion_timestamp.UnixSeconds());
  EXPECT_EQ(m.finalizers, std::vector<std::string>{"f"});
  Json back = m;
  // The entry's time is not RFC 3339, yet reading succeeded and the entry is written back: a
  // malformed time in there must not fail the whole object.
  EXPECT_EQ(back["managedFields"][0]["manager"], "kubectl");
  EXPECT_FALSE(back.contains("somethingNew"));
}

TEST(ObjectMeta, WritesEmptyFieldsOmittedAndUnsetCreationTimeAsNull) {
  ObjectMeta m;
  m.name = "x";
  EXPECT_EQ(DumpJson(Json(m)), R"({"name":"x","creationTimestamp":null})");
  ObjectMeta bad;
  // The exception that Time's from_json throws on bad text has to come out of FromJson as a failed
  // status.
  EXPECT_FALSE(FromJson(J(R"({"creationTimestamp":"yesterday"})"), bad).ok());
}

TEST(CoreTypes, ConfigMapAndSecretBinaryDataIsBase64) {
  ConfigMap cm;
  cm.metadata.name = "c";
  cm.data["a"] = "b";
  // The length is given because the data starts with a zero byte; without it the string would end
  // there and be empty.
  cm.binary_data["bin"] = std::string("\x00\x01", 2);
  Json j = cm;
  EXPECT_EQ(j["binaryData"]["bin"], "AAE=");
  ConfigMap back;
  ASSERT_TRUE(FromJson(j, back).ok());
  EXPECT_EQ(back, cm);
  Secret s;
  // "%" is outside the base64 alphabet, so the read must fail and not yield partial data.
  EXPECT_FALSE(FromJson(J(R"({"data":{"k":"%%%"}})"), s).ok());
}

TEST(StatusError, CarriesTheStatusRecord) {
  absl::Status err = NewNotFound("ombrix.io", "workspace", "12");
  EXPECT_EQ(err.message(), "workspace.ombrix.io \"12\" not found");
  EXPECT_TRUE(IsApiNotFound(err));
  EXPECT_EQ(ApiCode(err), 404);
  auto s = ApiStatusOf(err);
  ASSERT_TRUE(s);
  // The kind field of the details holds the resource name as it was passed in.
  EXPECT_EQ(s->details->kind, "workspace");
  EXPECT_EQ(s->details->group, "ombrix.io");
  // A plain NotFound status carries no Status record, so its code is 0 and not 404.
  EXPECT_EQ(ApiCode(absl::NotFoundError("plain")), 0);
  // The newline gets its short escape, while the byte 1, which has none, is written in hex.
  EXPECT_EQ(Quote("a\"b\n\x01"), "\"a\\\"b\\n\\x01\"");
}

TEST(LabelSelector, ParsesMatchesAndPrintsCanonically) {
  struct Case {
    std::string text;
    std::string canonical;
    Labels labels;
    bool matches;
  };
  // The canonical text sorts requirements by key and sorts the values of a set, but keeps "=" and
  // "==" as written. A "!=" requirement also matches when the label is absent, and a bare key asks
  // only that the label exists, even with an empty value.
  std::vector<Case> cases = {
      {"", "", {}, true},
      {"b=2,a=1", "a=1,b=2", {{"a", "1"}, {"b", "2"}}, true},
      {"a==1", "a==1", {{"a", "2"}}, false},
      {"a!=1", "a!=1", {}, true},
      {"env in (prod, dev)", "env in (dev,prod)", {{"env", "dev"}}, true},
      {"env notin (prod)", "env notin (prod)", {{"env", "prod"}}, false},
      {"vorn.io/app", "vorn.io/app", {{"vorn.io/app", ""}}, true},
      {"!vorn.io/app", "!vorn.io/app", {{"vorn.io/app", ""}}, false},
      {"n>3", "n>3", {{"n", "4"}}, true},
      {"vorn.io/app=", "vorn.io/app=", {{"vorn.io/app", ""}}, true},
  };
  for (const auto& c : cases) {
    auto s = Selector::Parse(c.text);
    ASSERT_TRUE(s.ok()) << c.text << ": " << s.status();
    EXPECT_EQ(s->String(), c.canonical) << c.text;
    EXPECT_EQ(s->Matches(c.labels), c.matches) << c.text;
  }
  // In order: a trailing comma, a missing key, a set without parentheses, a key starting with a
  // dash, a space inside a value, and a key name of 64 characters, one over the limit of 63.
  for (const std::string& bad : std::vector<std::string>{"a=1,", "in (x)", "a in x", "-a=1", "a=b c", std::string(64, 'k') + "=1"}) {
    EXPECT_FALSE(Selector::Parse(bad).ok()) << bad;
  }
  auto r = LabelRequirement::Make("vorn.io/app", SelectorOperator::kEquals, {""});
  ASSERT_TRUE(r.ok());
  // Add keeps the key order: the same requirement lands after "a" but before "z".
  EXPECT_EQ(Selector::Parse("a=1")->Add(*r).String(), "a=1,vorn.io/app=");
  EXPECT_EQ(Selector::Parse("z=1")->Add(*r).String(), "vorn.io/app=,z=1");
}

TEST(LabelSelector, RecordBecomesSelector) {
  LabelSelector ls;
  ls.match_labels["a"] = "1";
  // Labels become "=" requirements and expressions become set requirements, joined in one
  // selector.
  ls.match_expressions.push_back({"b", "In", {"x", "y"}});
  auto s = LabelSelectorAsSelector(ls);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->String(), "a=1,b in (x,y)");
  // The label part is still valid; one unknown operator is enough to fail the whole conversion.
  ls.match_expressions[0].operator_ = "Near";
  EXPECT_FALSE(LabelSelectorAsSelector(ls).ok());
}

TEST(FieldSelector, MatchesNameAndNamespace) {
  auto s = FieldSelector::Parse("metadata.name=a,metadata.namespace!=kube-system");
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(s->Matches({{"metadata.name", "a"}, {"metadata.namespace", "default"}}));
  EXPECT_FALSE(s->Matches({{"metadata.name", "a"}, {"metadata.namespace", "kube-system"}}));
  // A bare key, which a label selector reads as "exists", is an error in a field selector.
  EXPECT_FALSE(FieldSelector::Parse("metadata.name").ok());
}

TEST(MergePatch, CreatesAndAppliesRfc7386) {
  Json a = J(R"({"metadata":{"finalizers":["f"],"annotations":{"x":"1","y":"2"}},"spec":{"n":1},"status":{"p":"A"}})");
  Json b = J(R"({"metadata":{"annotations":{"x":"1","z":"3"}},"spec":{"n":1},"status":{"p":"B"}})");
  Json patch = CreateMergePatch(a, b);
  // What b lacks becomes null (finalizers, y), what is new or changed is copied (z, p), and what
  // is equal is left out (x and the whole of spec).
  EXPECT_EQ(patch, J(R"({"metadata":{"finalizers":null,"annotations":{"y":null,"z":"3"}},"status":{"p":"B"}})"));
  EXPECT_EQ(ApplyMergePatch(a, patch), b);
  EXPECT_EQ(CreateMergePatch(a, a), Json::object());
  // Arrays are replaced whole, never merged by element: [1,2] patched with [3] gives [3].
  EXPECT_EQ(ApplyMergePatch(J(R"({"a":[1,2]})"), J(R"({"a":[3]})")), J(R"({"a":[3]})"));
}

TEST(Options, QueryParametersLeaveOutEmptyValuesAndSortKeys) {
  EXPECT_EQ(EncodeQuery(ToQuery(ListOptions{})), "");
  ListOptions o;
  o.label_selector = "a in (x, y)";
  // A zero that was set is still sent, while the unset timeout in the check above leaves no
  // parameter.
  o.timeout_seconds = 0;
  o.watch = true;
  EXPECT_EQ(EncodeQuery(ToQuery(o)), "labelSelector=a+in+%28x%2C+y%29&timeoutSeconds=0&watch=true");
  CreateOptions c;
  // A list becomes one parameter per element, and duplicates are kept.
  c.dry_run = {"All", "All"};
  EXPECT_EQ(EncodeQuery(ToQuery(c)), "dryRun=All&dryRun=All");
  auto back = ListOptionsFromQuery(ParseQuery("labelSelector=a+in+%28x%2C+y%29&timeoutSeconds=0&watch=true"));
  EXPECT_EQ(back.label_selector, "a in (x, y)");
  EXPECT_EQ(back.timeout_seconds, 0);
  EXPECT_EQ(DurationText(std::chrono::seconds(30)), "30s");
  EXPECT_EQ(DurationText(std::chrono::seconds(90)), "1m30s");
  EXPECT_EQ(DurationText(std::chrono::milliseconds(1500)), "1.5s");
  // Once a larger unit is written, the smaller ones follow even when they are zero.
  EXPECT_EQ(DurationText(std::chrono::hours(1)), "1h0m0s");
}

TEST(Options, DeleteOptionsBody) {
  // The kind and the caller's API version are written even when no option is set.
  EXPECT_EQ(DumpJson(DeleteOptionsBody({}, "core.vorn.io/v1beta1")),
            R"({"kind":"DeleteOptions","apiVersion":"core.vorn.io/v1beta1"})");
  DeleteOptions d;
  // In Kubernetes a grace period of 0 means delete at once, so it must reach the body and not be
  // dropped as empty.
  d.grace_period_seconds = 0;
  d.preconditions = Preconditions{.uid = "u", .resource_version = std::nullopt};
  d.propagation_policy = "Background";
  EXPECT_EQ(DumpJson(DeleteOptionsBody(d, "v1")),
            R"({"kind":"DeleteOptions","apiVersion":"v1","gracePeriodSeconds":0,"preconditions":{"uid":"u"},"propagationPolicy":"Background"})");
}

}  // namespace
}  // namespace vorn::kubeclient::machinery
