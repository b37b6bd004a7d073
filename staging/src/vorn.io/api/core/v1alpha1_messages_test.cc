// Core v1alpha1 messages: the one rule set (RuleSpec) with its texts, how the
// walk reports it from the messages that hold a spec, and the own JSON forms
// that the services hand to the container-management service as object bodies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "core/v1alpha1/apprequest.pb.h"
#include "core/v1alpha1/configs.pb.h"
#include "core/v1alpha1/customresource.pb.h"
#include "core/v1alpha1/internalresourcerequest.pb.h"
#include "core/v1alpha1/node.pb.h"
#include "core/v1alpha1/nodegroup.pb.h"
#include "core/v1alpha1/rule.pb.h"
#include "core/v1alpha1/ruleendpoint.pb.h"
#include "core/v1alpha1/workspaces.pb.h"
#include "pkg/utils/protojson/codec.h"
#include "pkg/utils/validate/validator.h"
#include "staging/src/vorn.io/api/core/test_cases.h"

namespace vorn::api::core {
namespace {

using testcases::ExpectRuleCases;
using testcases::RuleCase;
namespace v1 = ::vorn::io::api::core::v1alpha1;
namespace protojson = ::vorn::utils::protojson;
namespace validate = ::vorn::utils::validate;

// Checks core v1alpha1 messages against exact expected text: validation errors in the Rules tests,
// JSON strings in the Json tests and raw wire bytes in the last one. Rule cases are mostly tables
// of text-format messages handed to ExpectRuleCases, with the first-failure text third and the
// collect-all text fourth, the latter filled in only where it says more. Messages that text cannot
// express easily are built with setters and passed to Validate or ValidateAll directly. The JSON
// tests encode through Own and decode with the same kOwn profile, so both directions are held to
// one format. No state is shared between tests beyond the constants.
const char kPackage[] = "vorn.io.api.core.v1alpha1";
// The pattern wants runs of lower-case letters and digits joined by single hyphens, so an empty
// name, a leading or trailing hyphen and a double hyphen fail as well as other characters. The
// text is compared literally, so a change to the pattern in the schema must be made here too.
const std::string kPatternReason = R"(value does not match regex pattern "^[a-z0-9]+(-[a-z0-9]+)*$")";
const std::string kLongReason = "value length must be at most 63 runes";
const std::string kPairsReason = "value must contain at least 1 pair(s)";
// One entry in each map meets the minimum of one pair, which leaves source and target as the sole
// possible failures in cases that append this text.
const std::string kResources = R"(sourceResource { key: "path" value: "/a" } targetResource { key: "t" value: "x" })";

// Uses EXPECT and returns an empty string on failure, because gtest's ASSERT macros only work in
// functions returning void. Encoded messages give at least "{}", so the caller's comparison fails
// as well and points at the case.
std::string Own(const google::protobuf::Message& m) {
  auto json = protojson::Encode(m, protojson::Profile::kOwn);
  EXPECT_TRUE(json.ok()) << json.status();
  return json.ok() ? *json : "";
}

TEST(CoreV1alpha1Rules, RuleSpecNamesAndResources) {
  const std::string src = "invalid RuleSpec.Source: ";
  const std::string tgt = "invalid RuleSpec.Target: ";
  // 63 is the last length allowed and 64 the first refused. Both strings match the pattern, so the
  // length rule is tested alone.
  const std::string long63 = std::string(63, 'a');
  const std::string long64 = std::string(64, 'a');
  // The names are pasted into the text format without escaping. The case written a\\n therefore
  // reaches the text parser as a backslash and an n, and becomes a real line feed in the field. It
  // must fail, which shows that the pattern's end anchor does not accept a trailing line feed.
  auto spec = [&](const std::string& source, const std::string& target) {
    return absl::StrCat("source: \"", source, "\" target: \"", target, "\" ", kResources);
  };
  // The expected texts also fix the order of the checks: Source, SourceResource, Target,
  // TargetResource, as the empty message in the last row shows. The first-failure text is the
  // first part of the collect-all text, and parts are joined with "; ". A name of 64 letters
  // breaks one rule, while adding a hyphen makes it 65 characters and breaks the pattern too.
  const std::vector<RuleCase> cases = {
      {"RuleSpec", spec("a", "b-2"), "", ""},
      {"RuleSpec", spec("rest-0-x", long63), "", ""},
      {"RuleSpec", spec("", "b"), src + kPatternReason, ""},
      {"RuleSpec", spec("-a", "b"), src + kPatternReason, ""},
      {"RuleSpec", spec("a--b", "b"), src + kPatternReason, ""},
      {"RuleSpec", spec("A", "b"), src + kPatternReason, ""},
      {"RuleSpec", spec("a.b", "b"), src + kPatternReason, ""},
      {"RuleSpec", spec("a\\n", "b"), src + kPatternReason, ""},
      {"RuleSpec", spec("a", "b-"), tgt + kPatternReason, ""},
      // Too long: the length first, and in collect-all mode the pattern too.
      {"RuleSpec", spec(long64, "b"), src + kLongReason, ""},
      {"RuleSpec", spec(long64 + "-", "b"), src + kLongReason,
       src + kLongReason + "; " + src + kPatternReason},
      {"RuleSpec", R"(source: "a" target: "b")", "invalid RuleSpec.SourceResource: " + kPairsReason,
       "invalid RuleSpec.SourceResource: " + kPairsReason + "; invalid RuleSpec.TargetResource: " + kPairsReason},
      // An entry with an empty key and value still counts.
      {"RuleSpec", R"(source: "a" target: "b" sourceResource { key: "" value: "" } targetResource { key: "" })", "",
       ""},
      {"RuleSpec", "", src + kPatternReason,
       src + kPatternReason + "; invalid RuleSpec.SourceResource: " + kPairsReason + "; " + tgt + kPatternReason +
           "; invalid RuleSpec.TargetResource: " + kPairsReason},
  };
  ExpectRuleCases(kPackage, cases);
}

TEST(CoreV1alpha1Rules, LengthCountsCodePoints) {
  v1::RuleSpec spec;
  // Both maps and the target are made valid first, so that the errors compared below can come from
  // Source alone.
  spec.mutable_sourceresource()->insert({"k", "v"});
  spec.mutable_targetresource()->insert({"k", "v"});
  spec.set_target("b");
  std::string wide;
  for (int i = 0; i < 63; ++i) wide += "\xc3\xa9";  // é, two bytes each
  // 63 times two bytes is 126 bytes, so a validator that counted bytes would report the length
  // here as well.
  spec.set_source(wide);
  auto all = validate::ValidateAll(spec);
  // An empty result means the message is valid, so this must stop the test before the error is
  // dereferenced.
  ASSERT_TRUE(all.has_value());
  // 63 characters pass the length; only the pattern fails.
  EXPECT_EQ(all->Error(), "invalid RuleSpec.Source: " + kPatternReason);
  // 63 characters plus one stray byte count as 64, one over the limit. The string is set directly
  // and never serialized in this test, so the invalid UTF-8 reaches the validator unchanged.
  spec.set_source(wide + "\xff");  // an invalid byte counts as one
  all = validate::ValidateAll(spec);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->Error(), "invalid RuleSpec.Source: " + kLongReason + "; invalid RuleSpec.Source: " + kPatternReason);
}

TEST(CoreV1alpha1Rules, NestedSpecsAreReportedWithTheirCause) {
  // Only the upper-case source is wrong here, so the nested message has a single cause and both
  // modes give the same text.
  const std::string bad = R"(spec { source: "A" target: "b" )" + kResources + " }";
  const std::string cause = "invalid RuleSpec.Source: " + kPatternReason;
  // The outer message names its own field, and the inner error follows after "caused by". An
  // absent spec passes even though an empty one breaks four rules: presence of the submessage
  // decides whether it is checked at all.
  const std::vector<RuleCase> cases = {
      {"CreateRuleRequest", bad,
       "invalid CreateRuleRequest.Spec: embedded message failed validation | caused by: " + cause, ""},
      {"Rule", bad, "invalid Rule.Spec: embedded message failed validation | caused by: " + cause, ""},
      // No spec: nothing to check.
      {"CreateRuleRequest", R"(cluster: "c" metadata { name: "r" })", "", ""},
      // An empty spec is checked.
      {"CreateRuleRequest", "spec {}",
       "invalid CreateRuleRequest.Spec: embedded message failed validation | caused by: invalid RuleSpec.Source: " +
           kPatternReason,
       "invalid CreateRuleRequest.Spec: embedded message failed validation | caused by: invalid RuleSpec.Source: " +
           kPatternReason + "; invalid RuleSpec.SourceResource: " + kPairsReason +
           "; invalid RuleSpec.Target: " + kPatternReason + "; invalid RuleSpec.TargetResource: " + kPairsReason},
  };
  ExpectRuleCases(kPackage, cases);

  // The index of the failing item; collect-all keeps both, in order.

  v1::ListRuleResponse list;
  // Item 0 has no spec and passes. Item 1 breaks the pattern, and item 2 has a good source but
  // lacks its target and both maps, so it fails too. Indexes in the errors are zero-based
  // positions in the list, counting the items that pass.
  list.add_items();
  list.add_items()->mutable_spec()->set_source("A");
  list.add_items()->mutable_spec()->set_source("b");
  auto first = validate::Validate(list);
  ASSERT_TRUE(first.has_value());
  // First-failure mode stops at every level: item 1 also lacks a target and both maps, yet only
  // its source is named, and item 2 is not mentioned.
  EXPECT_EQ(first->Error(),
            "invalid ListRuleResponse.Items[1]: embedded message failed validation | caused by: invalid Rule.Spec: "
            "embedded message failed validation | caused by: invalid RuleSpec.Source: " +
                kPatternReason);
  auto all = validate::ValidateAll(list);
  ASSERT_TRUE(all.has_value());
  // The list holds one error per failing item, not one per broken rule. What went wrong inside an
  // item hangs below that item's error as its cause.
  EXPECT_EQ(all->errors.size(), 2u);
  EXPECT_EQ(all->errors[1].field, "Items[2]");
  // CheckRequest turns the validation result into a status, and a request without a spec comes out
  // as OK.
  EXPECT_EQ(validate::CheckRequest(v1::CreateRuleRequest()).code(), absl::StatusCode::kOk);
}

TEST(CoreV1alpha1Rules, EveryOtherMessagePassesWhateverItHolds) {
  // Each row holds values that a rule would be likely to refuse, such as empty names, negative
  // numbers or text that is not JSON in a data field, and expects no error in either mode. Adding
  // a rule to one of these messages makes its row fail.
  const std::vector<RuleCase> cases = {
      {"NodeGroup",
       R"(metadata { name: "" creationTimestamp { timestamp: -5 } ownerReferences {} managedFields { time {} } })"
       R"( spec { nodes: "" } status { nodeStatuses {} })",
       "", ""},
      {"CreateNodeGroupRequest", "", "", ""},
      {"CordonNodeRequest", "", "", ""},
      {"CreateRuleEndpointRequest", R"(spec { ruleEndpointType: "" properties { key: "" } })", "", ""},
      {"ListWorkspacesResponse", "items {} items { id: -1 }", "", ""},
      {"GetGVRRequest", "", "", ""},
      {"UpdateWorkloadByJSONRequest", R"(kind: 9 data: "{not json")", "", ""},
      {"Secret", R"(metadata { name: "\001" } type: "")", "", ""},
      {"CreateSecretRequest", "", "", ""},
      {"CreateDeploymentRequest", "deployment {}", "", ""},
      {"ListDeploymentsResponse", "items {} pagination { total: -1 }", "", ""},
  };
  ExpectRuleCases(kPackage, cases);

  v1::ListFilterNodesByNodeGroupRequest unnamed;
  // Proto3 enums are open: a field keeps a number that has no name, so the casts survive in the
  // message and the validator has to let them through.
  unnamed.set_role(static_cast<v1::ListFilterNodesByNodeGroupRequest::Role>(5));
  unnamed.add_phase(static_cast<v1::ListFilterNodesByNodeGroupRequest::NodePhase>(9));
  EXPECT_FALSE(validate::Validate(unnamed).has_value());
  EXPECT_FALSE(validate::ValidateAll(unnamed).has_value());
}

TEST(CoreV1alpha1Json, NodeGroupIsTheObjectBody) {
  v1::NodeGroup g;
  g.set_apiversion("apps.kubeedge.io/v1alpha1");
  g.set_kind("NodeGroup");
  g.mutable_metadata()->set_name("ng1");
  g.mutable_spec()->add_nodes("n1");
  g.mutable_spec()->add_nodes("n2");
  // The status was never set and is left out, rather than written as an empty object.
  EXPECT_EQ(Own(g), R"({"apiVersion":"apps.kubeedge.io/v1alpha1","kind":"NodeGroup","metadata":{"name":"ng1"},)"
                    R"("spec":{"nodes":["n1","n2"]}})");

  (*g.mutable_spec()->mutable_matchlabels())["zone"] = "b";
  (*g.mutable_spec()->mutable_matchlabels())["env"] = "a";
  // The timestamp is held as whole seconds since 1970 in a message of its own, but is written as
  // one RFC 3339 string in UTC.
  g.mutable_metadata()->mutable_creationtimestamp()->set_timestamp(1700000000);
  // The keys were inserted as zone, then env, and come out sorted. Protobuf maps have no fixed
  // iteration order, so without sorting this comparison could fail from run to run.
  EXPECT_EQ(Own(g), R"({"apiVersion":"apps.kubeedge.io/v1alpha1","kind":"NodeGroup",)"
                    R"("metadata":{"name":"ng1","creationTimestamp":"2023-11-14T22:13:20Z"},)"
                    R"("spec":{"nodes":["n1","n2"],"matchLabels":{"env":"a","zone":"b"}}})");

  // A stored object: members the message does not know are dropped.
  const std::string stored =
      R"({"apiVersion":"apps.kubeedge.io/v1alpha1","kind":"NodeGroup","metadata":{"name":"ng1",)"
      R"("creationTimestamp":"2023-11-15T06:13:20+08:00","uid":"u1","generation":3},)"
      R"("spec":{"nodes":["n1"],"matchLabels":{"a":"1"},"extra":true},)"
      R"("status":{"nodeStatuses":[{"nodeName":"n1","readyStatus":"Ready","selectionStatus":"Succeeded",)"
      R"("selectionStatusReason":"","x":1}],"other":[]}})";
  v1::NodeGroup read;
  ASSERT_TRUE(protojson::Decode(stored, protojson::Profile::kOwn, &read).ok());
  // 06:13:20 on the 15th at +08:00 is 22:13:20 on the 14th in UTC, the same 1700000000 seconds as
  // above, so the offset is applied on reading.
  EXPECT_EQ(read.metadata().creationtimestamp().timestamp(), 1700000000);
  EXPECT_EQ(read.metadata().uid(), "u1");
  EXPECT_EQ(read.spec().nodes_size(), 1);
  EXPECT_EQ(read.spec().matchlabels().at("a"), "1");
  // Stops the test if the list is empty, since the next line indexes element 0.
  ASSERT_EQ(read.status().nodestatuses_size(), 1);
  EXPECT_EQ(read.status().nodestatuses(0).selectionstatus(), "Succeeded");

  v1::ListNodeGroupResponse none;
  // An empty repeated field is omitted, so readers of this form must not count on an items member
  // being there.
  EXPECT_EQ(Own(none), "{}");
}

TEST(CoreV1alpha1Json, FilterRequestEnumsByNameOrNumber) {
  v1::ListFilterNodesByNodeGroupRequest r;
  r.add_phase(v1::ListFilterNodesByNodeGroupRequest::Ready);
  r.add_phase(v1::ListFilterNodesByNodeGroupRequest::Not_Ready);
  r.set_role(v1::ListFilterNodesByNodeGroupRequest::WORKER);
  r.set_page_size(10);
  // The members do not follow the order of the setter calls above: pageSize was set last and is
  // written first. Names are written in lowerCamelCase and enum values by name.
  EXPECT_EQ(Own(r), R"({"pageSize":10,"phase":["Ready","Not_Ready"],"role":"WORKER"})");

  v1::ListFilterNodesByNodeGroupRequest by_number, by_name;
  // The two inputs differ in both respects, enum number against name and snake_case against
  // lowerCamelCase, and must fill the same message.
  ASSERT_TRUE(protojson::Decode(R"({"role":2,"node_group_name":"g"})", protojson::Profile::kOwn, &by_number).ok());
  ASSERT_TRUE(protojson::Decode(R"({"role":"WORKER","nodeGroupName":"g"})", protojson::Profile::kOwn, &by_name).ok());
  EXPECT_EQ(by_number.SerializeAsString(), by_name.SerializeAsString());
  EXPECT_EQ(by_name.node_group_name(), "g");

  // Enum names are matched with their case, so "worker" is an error and not silently read as the
  // zero value.
  auto bad = protojson::Decode(R"({"role":"worker"})", protojson::Profile::kOwn, &by_name);
  EXPECT_FALSE(bad.ok());

  r.Clear();
  r.set_role(static_cast<v1::ListFilterNodesByNodeGroupRequest::Role>(5));
  // A number without a name is written as a bare number, so it is not lost when the message is
  // encoded.
  EXPECT_EQ(Own(r), R"({"role":5})");
}

TEST(CoreV1alpha1Json, SecretAndConfigMapKeepProto2Presence) {
  v1::Secret s;
  EXPECT_EQ(Own(s), "{}");
  s.mutable_metadata()->set_name("s1");
  EXPECT_EQ(Own(s), R"({"metadata":{"name":"s1"}})");
  // Proto2 tracks whether a scalar was set, so false and the empty string are written once set,
  // unlike defaults in the proto3 messages.
  s.set_immutable(false);
  s.set_type("");
  (*s.mutable_data())["b"] = std::string("\x00\xff", 2);
  (*s.mutable_data())["a"] = "hi";
  (*s.mutable_stringdata())["<k>"] = "a&b";
  // Map values of type bytes are written in base64: "hi" becomes aGk= and the two bytes 00 ff
  // become AP8=. The characters <, > and & are escaped in keys and in values, as Go's
  // encoding/json does by default.
  EXPECT_EQ(Own(s), R"({"metadata":{"name":"s1"},"immutable":false,"data":{"a":"aGk=","b":"AP8="},)"
                    R"("stringData":{"\u003ck\u003e":"a\u0026b"},"type":""})");

  v1::ConfigMap c;
  (*c.mutable_data())["b"] = "2";
  (*c.mutable_data())["a"] = "1";
  (*c.mutable_data())["B"] = "0";
  (*c.mutable_binarydata())["bin"] = "xyz";
  // In this metadata the creation time is a plain integer and not a message, so it is written as a
  // quoted decimal number and not as a date.
  c.mutable_metadata()->set_creationtimestamp(1700000000);
  (*c.mutable_metadata()->mutable_labels())["app"] = "web";
  // Keys sort by byte value, which puts the upper-case "B" before "a".
  EXPECT_EQ(Own(c), R"({"metadata":{"creationTimestamp":"1700000000","labels":{"app":"web"}},)"
                    R"("data":{"B":"0","a":"1","b":"2"},"binaryData":{"bin":"eHl6"}})");

  v1::Secret read;
  ASSERT_TRUE(protojson::Decode(R"({"kind":"Secret","apiVersion":"v1","data":{"a":"aGk="},"immutable":true})",
                                protojson::Profile::kOwn, &read)
                  .ok());
  EXPECT_EQ(read.data().at("a"), "hi");
  EXPECT_TRUE(read.has_immutable());
  // The input had no type member, and reading it back as unset keeps that apart from an empty
  // type.
  EXPECT_FALSE(read.has_type());

  // A copy owns its bytes.
  v1::Secret copy = read;
  (*copy.mutable_data())["a"][0] = 'H';
  EXPECT_EQ(read.data().at("a"), "hi");
}

TEST(CoreV1alpha1Json, PlainMessagesWriteOnlyWhatIsSet) {
  v1::ClusterInfo info;
  info.set_name("c1");
  // A false edgeUnitInstalled is not written, so a reader cannot tell it from one never set.
  EXPECT_EQ(Own(info), R"({"name":"c1"})");
  info.set_edgeunitinstalled(true);
  EXPECT_EQ(Own(info), R"({"name":"c1","edgeUnitInstalled":true})");
  EXPECT_EQ(Own(v1::WorkspaceInfo()), "{}");
  EXPECT_EQ(Own(v1::GetFirstControlPlaneNodeIPResponse()), "{}");

  v1::GetGVRResponse gvr;
  gvr.set_resource("widgets");
  gvr.add_version("v1alpha1");
  gvr.add_version("v1beta1");
  EXPECT_EQ(Own(gvr), R"({"version":["v1alpha1","v1beta1"],"resource":"widgets"})");
  v1::GetGVRResponse plural;
  ASSERT_TRUE(protojson::Decode(R"({"versions":["v1"],"group":"g"})", protojson::Profile::kOwn, &plural).ok());
  // "versions" is not a name of the field, so it is dropped like other unknown members, and the
  // rest of the object is still read.
  EXPECT_EQ(plural.version_size(), 0);
  EXPECT_EQ(plural.group(), "g");

  v1::DeleteNodeRequest del;
  ASSERT_TRUE(protojson::Decode(R"({"cluster":"c","name":"n","force":true})", protojson::Profile::kOwn, &del).ok());
  EXPECT_EQ(del.cluster(), "c");
  EXPECT_EQ(del.name(), "n");

  v1::CreateSecretRequest only_cluster;
  only_cluster.set_cluster("c1");
  EXPECT_EQ(Own(only_cluster), R"({"cluster":"c1"})");
}

TEST(CoreV1alpha1Json, WorkloadKindByNameOrNumber) {
  v1::GetWorkloadByJSONRequest get;
  get.set_cluster("c");
  get.set_namespace_("ns");
  get.set_name("web");
  EXPECT_EQ(Own(get), R"({"cluster":"c","namespace":"ns","name":"web"})");
  // The kind deployments has the number 0, so its name, its number and a missing kind all read the
  // same. That is also why the request above is written without a kind.
  for (const char* json : {R"({"kind":"deployments"})", R"({"kind":0})", "{}"}) {
    v1::GetWorkloadByJSONRequest r;
    ASSERT_TRUE(protojson::Decode(json, protojson::Profile::kOwn, &r).ok()) << json;
    EXPECT_EQ(r.kind(), v1::deployments) << json;
  }
  v1::UpdateWorkloadByJSONRequest by_name, by_number;
  ASSERT_TRUE(protojson::Decode(R"({"kind":"configmaps"})", protojson::Profile::kOwn, &by_name).ok());
  ASSERT_TRUE(protojson::Decode(R"({"kind":8})", protojson::Profile::kOwn, &by_number).ok());
  EXPECT_EQ(by_name.kind(), v1::configmaps);
  EXPECT_EQ(by_number.kind(), v1::configmaps);
  // A kind read as a number is written back by name.
  EXPECT_EQ(Own(by_number), R"({"kind":"configmaps"})");

  v1::CreateWorkloadByJSONRequest create;
  create.set_data("{\"a\":\"b\"\n}");
  const std::string json = Own(create);
  // The data field is an ordinary string: JSON inside it is escaped, not embedded as an object,
  // and its line feed becomes a backslash and an n.
  EXPECT_EQ(json, R"({"data":"{\"a\":\"b\"\n}"})");
  v1::CreateWorkloadByJSONRequest back;
  ASSERT_TRUE(protojson::Decode(json, protojson::Profile::kOwn, &back).ok());
  EXPECT_EQ(back.data(), create.data());
}

TEST(CoreV1alpha1Json, ListDeploymentsResponseHoldsOneItem) {
  v1::ListDeploymentsResponse r;
  // Despite its name, items is a single message here, so an array is refused and an object
  // accepted.
  EXPECT_FALSE(protojson::Decode(R"({"items":[{}]})", protojson::Profile::kOwn, &r).ok());
  ASSERT_TRUE(protojson::Decode(R"({"items":{}})", protojson::Profile::kOwn, &r).ok());
  EXPECT_TRUE(r.has_items());
}

TEST(CoreV1alpha1Wire, TheUnusedFieldNumberSurvivesARoundTrip) {
  // name "w", then field 4 (not in the schema) as the text "x".
  const std::string wire("\x0a\x01w\x22\x01x", 6);
  v1::GetWorkloadJSONRequest r;
  ASSERT_TRUE(r.ParseFromString(wire));
  EXPECT_EQ(r.name(), "w");
  // Unknown fields are kept and written after the known ones. Field 4 already comes last in the
  // input, so the bytes match exactly.
  EXPECT_EQ(r.SerializeAsString(), wire);
  v1::GetWorkloadJSONRequest copy = r;
  // Copying the message carries its unknown fields along.
  EXPECT_EQ(copy.SerializeAsString(), wire);
}

}  // namespace
}  // namespace vorn::api::core
