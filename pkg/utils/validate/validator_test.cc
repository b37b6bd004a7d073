/*
 * Checks the validator through its public calls on generated messages, comparing whole error texts
 * so that wording, field names, nesting and order are pinned together. Many cases start from one
 * message that satisfies its rules, break a single thing, and expect the same text from
 * first-error and collect-all modes. The others cover messages with several broken rules, map and
 * list positions, recursive types, a pattern that does not compile, and calls from several threads
 * at once.
 */
#include "pkg/utils/validate/validator.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/v1alpha1/batchresource.pb.h"
#include "common/v1alpha1/meta.pb.h"
#include "common/v1alpha1/objectmeta.pb.h"
#include "common/v1alpha1/page.pb.h"
#include "pkg/utils/validate/testdata/fixture.pb.h"

namespace vorn::utils::validate {
namespace {

namespace common = vorn::io::api::common::v1alpha1;
namespace fx = vorn::utils::validate::testdata;

// Flattens the result to text, with an empty string for a message that passed, so a single
// comparison covers both outcomes.
std::string FirstText(const google::protobuf::Message& m) {
  auto e = Validate(m);
  return e ? e->Error() : "";
}
// Errors are joined with "; ", so a message with exactly one broken rule gives the same text here
// as in FirstText. The table in RuleReasons depends on that.
std::string AllText(const google::protobuf::Message& m) {
  auto e = ValidateAll(m);
  return e ? e->Error() : "";
}

// The baseline must satisfy every rule of Request: a rule it broke would add its own error to each
// test that changes only one field.
fx::Request ValidRequest() {
  fx::Request r;
  r.mutable_metadata()->set_name("m");
  r.mutable_spec()->set_clusterref("c1");
  // Matches as "v", then "1", then the two dotted groups ".12" and ".1".
  r.mutable_spec()->set_kubeedgeversion("v1.12.1");
  r.mutable_spec()->set_dotted("axb");
  // Must be set, since the proto3 default of 0 lies outside (0, 100].
  r.set_page_size(10);
  r.set_alias("a");
  (*r.mutable_labels())["k"] = "v";
  // One id leaves room under the limit of three, so a test can append a bad one and see the item
  // error without a count error.
  r.add_ids("123e4567-e89b-12d3-a456-426614174000");
  return r;
}

TEST(ValidateCommonTest, BatchResourceRequestNeedsAnItem) {
  common::BatchResourceRequest req;
  auto first = Validate(req);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->Error(), "invalid BatchResourceRequest.DataList: value must contain at least 1 item(s)");
  EXPECT_EQ(first->ErrorName(), "BatchResourceRequestValidationError");
  EXPECT_EQ(first->field, "DataList");
  EXPECT_EQ(first->reason, "value must contain at least 1 item(s)");
  EXPECT_EQ(first->cause, nullptr);
  // The key marker stays unset because the rule failed on the field itself, not on a map key.
  EXPECT_FALSE(first->key);
  auto all = ValidateAll(req);
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->errors.size(), 1u);
  // With a single error there is no separator, so both modes read the same.
  EXPECT_EQ(all->Error(), first->Error());
  EXPECT_EQ(all->ErrorName(), "BatchResourceRequestMultiError");

  const absl::Status status = CheckRequest(req);
  EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(status.message(), "invalid BatchResourceRequest.DataList: value must contain at least 1 item(s)");

  req.add_datalist();  // an item with empty id and namespace passes
  EXPECT_FALSE(Validate(req).has_value());
  EXPECT_TRUE(CheckRequest(req).ok());
}

TEST(ValidateCommonTest, MessagesWithoutRulesAlwaysPass) {
  common::ObjectMeta meta;
  meta.set_name("");
  meta.mutable_creationtimestamp();  // present without its required value
  meta.add_managedfields()->mutable_time();
  common::LabelSelector selector;
  // The cast puts a raw number into the enum field. Enum numbers are checked only where a rule
  // asks for it, and none is reachable from this type.
  selector.add_matchexpressions()->set_operator_(static_cast<common::LabelSelectorOperator>(9));
  common::Pagination page;
  common::BatchResourceResponse response;
  response.add_taskresults();
  for (const google::protobuf::Message* m :
       std::initializer_list<const google::protobuf::Message*>{&meta, &selector, &page, &response}) {
    EXPECT_FALSE(Validate(*m).has_value()) << m->GetTypeName();
    EXPECT_FALSE(ValidateAll(*m).has_value()) << m->GetTypeName();
  }
}

TEST(ValidateTest, ValidRequestPasses) {
  EXPECT_FALSE(Validate(ValidRequest()).has_value());
  EXPECT_FALSE(ValidateAll(ValidRequest()).has_value());
}

TEST(ValidateTest, RuleReasons) {
  struct Case {
    std::string name;
    std::function<void(fx::Request*)> change;
    std::string want;
  };
  // 254 one-byte characters are 254 runes, one over the limit of 253.
  const std::string long_desc(254, 'x');
  std::string multibyte_253;
  // Each round appends one three-byte character, giving 759 bytes but only 253 runes. A limit
  // counted in bytes would reject this text.
  for (int i = 0; i < 253; ++i) multibyte_253 += "\xe4\xb8\xad";
  // Each change breaks one rule of the baseline. Raw strings keep the doubled backslashes of the
  // quoted pattern as they are printed. In "(0, 100]" the zero is excluded and 100 allowed, so a
  // page size of 0 fails. The list "[system custom ]" ends with an empty entry, which is why an
  // unset type passes, and the match is case-sensitive. The key "abcd" has four runes against a
  // limit of three, while the baseline's own label keeps the pair count satisfied.
  const Case cases[] = {
      {"required", [](fx::Request* r) { r->clear_metadata(); }, "invalid Request.Metadata: value is required"},
      {"pattern quoted as Go does",
       [](fx::Request* r) { r->mutable_spec()->set_kubeedgeversion("1.12"); },
       R"(invalid Request.Spec: embedded message failed validation | caused by: invalid Spec.KubeedgeVersion: value does not match regex pattern "^v([1-9]\\d|[1-9])(\\.([0-9]){1,2}){2}$")"},
      {"empty text against a pattern", [](fx::Request* r) { r->mutable_spec()->set_clusterref(""); },
       R"(invalid Request.Spec: embedded message failed validation | caused by: invalid Spec.ClusterRef: value does not match regex pattern "^[a-z0-9]+(-[a-z0-9]+)*$")"},
      {"trailing newline does not match $", [](fx::Request* r) { r->mutable_spec()->set_clusterref("c1\n"); },
       R"(invalid Request.Spec: embedded message failed validation | caused by: invalid Spec.ClusterRef: value does not match regex pattern "^[a-z0-9]+(-[a-z0-9]+)*$")"},
      {"max length in runes", [&](fx::Request* r) { r->mutable_spec()->set_description(long_desc); },
       "invalid Request.Spec: embedded message failed validation | caused by: invalid Spec.Description: value "
       "length must be at most 253 runes"},
      {"undefined enum", [](fx::Request* r) { r->mutable_spec()->set_phase(static_cast<fx::Phase>(7)); },
       "invalid Request.Spec: embedded message failed validation | caused by: invalid Spec.Phase: value must be "
       "one of the defined enum values"},
      {"gte", [](fx::Request* r) { r->set_page(-1); }, "invalid Request.Page: value must be greater than or equal to 0"},
      {"range", [](fx::Request* r) { r->set_page_size(0); }, "invalid Request.PageSize: value must be inside range (0, 100]"},
      {"in list", [](fx::Request* r) { r->set_type("System"); },
       "invalid Request.Type: value must be in list [system custom ]"},
      {"between", [](fx::Request* r) { r->set_alias(""); },
       "invalid Request.Alias: value length must be between 1 and 64 runes, inclusive"},
      {"min pairs", [](fx::Request* r) { r->clear_labels(); },
       "invalid Request.Labels: value must contain at least 1 pair(s)"},
      {"map key", [](fx::Request* r) { (*r->mutable_labels())["abcd"] = "v"; },
       "invalid key for Request.Labels[abcd]: value length must be at most 3 runes"},
      {"item count", [](fx::Request* r) { r->clear_ids(); },
       "invalid Request.Ids: value must contain between 1 and 3 items, inclusive"},
      {"item rule with cause", [](fx::Request* r) { r->add_ids("nope"); },
       "invalid Request.Ids[1]: value must be a valid UUID | caused by: invalid uuid format"},
      {"email cause", [](fx::Request* r) { r->set_email("a@b_c.io"); },
       R"(invalid Request.Email: value must be a valid email address | caused by: hostname parts can only contain alphanumeric characters or hyphens, got "_")"},
      {"oneof member", [](fx::Request* r) { r->set_url("http://x"); },
       R"(invalid Request.Url: value does not have prefix "https://")"},
      {"oneof message member", [](fx::Request* r) { r->mutable_image(); },
       "invalid Request.Image: embedded message failed validation | caused by: invalid Item.Name: value length must "
       "be at least 1 runes"},
      {"proto3 optional when set", [](fx::Request* r) { r->set_note("abc"); },
       "invalid Request.Note: value length must be at most 2 runes"},
      {"list item", [](fx::Request* r) {
         // The first item is valid, so the reported index must be 1, counted from zero.
         r->add_items()->set_name("a");
         r->add_items();
       },
       "invalid Request.Items[1]: embedded message failed validation | caused by: invalid Item.Name: value length "
       "must be at least 1 runes"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps one change from leaking into the next.
    fx::Request r = ValidRequest();
    c.change(&r);
    EXPECT_EQ(FirstText(r), c.want) << c.name;
    // Expecting the same text from collect-all mode also proves that the change broke nothing
    // else.
    EXPECT_EQ(AllText(r), c.want) << c.name;
  }
  fx::Request r = ValidRequest();
  // The passing side of the length limit: exactly 253 runes, whatever their byte count.
  r.mutable_spec()->set_description(multibyte_253);
  r.clear_note();  // unset proto3 optional is not checked
  EXPECT_EQ(FirstText(r), "");
}

TEST(ValidateTest, InvalidUtf8ReadsAsOneReplacementCharacter) {
  fx::Request r = ValidRequest();
  // The literal is split because a hex escape takes as many hex digits as follow, and "b" is one.
  // The dot in "^a.b$" takes exactly one character, which the bad byte supplies.
  r.mutable_spec()->set_dotted("a\xff" "b");
  EXPECT_EQ(FirstText(r), "");
  // Two bad bytes read as two characters, one more than the single dot can take.
  r.mutable_spec()->set_dotted("a\xff\xfe" "b");
  EXPECT_NE(FirstText(r), "");
  // Three bytes that form one valid character, so the dot matches them together.
  r.mutable_spec()->set_dotted("a\xe4\xb8\xad" "b");
  EXPECT_EQ(FirstText(r), "");
}

TEST(ValidateTest, FirstErrorAndCollectAllFollowDeclarationOrder) {
  fx::Request r;
  // These 22 capitals exceed the limit of 20 and fall outside a-z, so one field breaks two rules.
  r.mutable_spec()->set_prefix("ABCDEFGHIJKLMNOPQRSTUV");  // breaks max_len and pattern
  r.set_page(-2);
  EXPECT_EQ(FirstText(r), "invalid Request.Metadata: value is required");
  // Spec counts as one outer error whose cause lists five nested ones, two of them for Prefix,
  // before the walk returns to Page. Nested and outer lists share the "; " separator, so the text
  // alone does not mark where the nested list ends.
  EXPECT_EQ(
      AllText(r),
      "invalid Request.Metadata: value is required; "
      "invalid Request.Spec: embedded message failed validation | caused by: "
      R"(invalid Spec.ClusterRef: value does not match regex pattern "^[a-z0-9]+(-[a-z0-9]+)*$"; )"
      R"(invalid Spec.KubeedgeVersion: value does not match regex pattern "^v([1-9]\\d|[1-9])(\\.([0-9]){1,2}){2}$"; )"
      "invalid Spec.Prefix: value length must be at most 20 runes; "
      R"(invalid Spec.Prefix: value does not match regex pattern "^[a-z]+$"; )"
      R"(invalid Spec.Dotted: value does not match regex pattern "^a.b$"; )"
      "invalid Request.Page: value must be greater than or equal to 0; "
      "invalid Request.PageSize: value must be inside range (0, 100]; "
      "invalid Request.Alias: value length must be between 1 and 64 runes, inclusive; "
      "invalid Request.Labels: value must contain at least 1 pair(s); "
      "invalid Request.Ids: value must contain between 1 and 3 items, inclusive");

  // First-error mode: the nested cause is the nested first error.
  fx::Request nested = ValidRequest();
  nested.mutable_spec()->set_prefix("ABCDEFGHIJKLMNOPQRSTUV");
  auto first = Validate(nested);
  ASSERT_TRUE(first.has_value());
  ASSERT_NE(first->cause, nullptr);
  // The cause holds either a single error or a list, depending on the mode that produced it.
  ASSERT_TRUE(std::holds_alternative<ValidationError>(first->cause->error));
  EXPECT_EQ(first->Error(),
            "invalid Request.Spec: embedded message failed validation | caused by: invalid Spec.Prefix: value length "
            "must be at most 20 runes");
  // Collect-all: the cause is the nested list.
  auto all = ValidateAll(nested);
  ASSERT_TRUE(all.has_value());
  // The outer list counts the failed Spec once; its two broken Prefix rules are counted only in
  // the nested list.
  ASSERT_EQ(all->errors.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<MultiError>(all->errors[0].cause->error));
  EXPECT_EQ(std::get<MultiError>(all->errors[0].cause->error).errors.size(), 2u);

  nested.mutable_spec()->set_prefix("");  // ignore_empty
  // An empty prefix would not match "^[a-z]+$", so passing shows that the field's rules are
  // skipped for it.
  EXPECT_EQ(FirstText(nested), "");
}

TEST(ValidateTest, MapValuesInKeyOrder) {
  // Indexing a missing key inserts an empty Item, so "zeta" and "alpha" lack a name and only "mid"
  // is valid. Protobuf maps promise no iteration order, so stable texts need the keys sorted:
  // "alpha" comes first although it was added after "zeta".
  fx::Request r = ValidRequest();
  (*r.mutable_addons())["zeta"];
  (*r.mutable_addons())["alpha"];
  (*r.mutable_addons())["mid"].set_name("ok");
  EXPECT_EQ(FirstText(r),
            "invalid Request.Addons[alpha]: embedded message failed validation | caused by: invalid Item.Name: value "
            "length must be at least 1 runes");
  EXPECT_EQ(AllText(r),
            "invalid Request.Addons[alpha]: embedded message failed validation | caused by: invalid Item.Name: value "
            "length must be at least 1 runes; invalid Request.Addons[zeta]: embedded message failed validation | "
            "caused by: invalid Item.Name: value length must be at least 1 runes");
}

TEST(ValidateTest, RecursiveTypes) {
  fx::Tree tree;
  tree.set_label("root");
  tree.add_children()->set_label("a");
  // The grandchild has a label but its parent does not, so the only error is at Children[1] and
  // not deeper.
  tree.add_children()->add_children()->set_label("deep");
  EXPECT_EQ(FirstText(tree),
            "invalid Tree.Children[1]: embedded message failed validation | caused by: invalid Tree.Label: value "
            "length must be at least 1 runes");
  fx::Plain plain;
  // Only the innermost message sets a field, and the chain still passes.
  plain.mutable_next()->mutable_next()->set_a("x");
  EXPECT_FALSE(Validate(plain).has_value());
}

TEST(ValidateTest, BadPatternFailsPrepareAndEveryValue) {
  const absl::Status status = Prepare(fx::BadPattern::descriptor());
  EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
  // The status must name the field in full, so that a start-up failure points to the pattern at
  // fault.
  EXPECT_NE(status.message().find("vorn.utils.validate.testdata.BadPattern.v"), std::string::npos) << status;
  fx::BadPattern m;
  m.set_v("anything");
  // Validation still returns an ordinary rule error when the pattern cannot be compiled, with the
  // pattern quoted as written.
  EXPECT_EQ(FirstText(m), R"(invalid BadPattern.V: value does not match regex pattern "(unclosed")");
  // A failed Prepare for one type must not affect the types prepared after it.
  EXPECT_TRUE(Prepare(fx::Request::descriptor()).ok());
  EXPECT_TRUE(Prepare(common::BatchResourceRequest::descriptor()).ok());
}

TEST(ValidateTest, ConcurrentFirstUse) {
  fx::Tree tree;
  // Neither the root nor its child has a label, so every call has to report an error.
  tree.add_children();
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 50; ++j) {
        // A call that missed the rules, for example by using a half-built plan, would leave the
        // count short.
        if (Validate(tree).has_value()) ++failures;
      }
    });
  }
  // Joining comes before the read so that the count is final, and before the locals captured by
  // reference go out of scope.
  for (auto& t : threads) t.join();
  // 8 threads times 50 calls, each of them failing.
  EXPECT_EQ(failures.load(), 400);
}

}  // namespace
}  // namespace vorn::utils::validate
