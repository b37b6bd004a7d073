// Workspace-scoped core API messages: the rule spec's rules with their texts
// and walk order, and the messages' own JSON form where these packages differ
// from the general one (proto2 presence, bytes, single-item lists, enums).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/v1alpha2/config/config.pb.h"
#include "core/v1alpha2/configmap/configmap.pb.h"
#include "core/v1alpha2/deployment/apprequest.pb.h"
#include "core/v1alpha2/node/node.pb.h"
#include "core/v1alpha2/nodegroup/nodegroup.pb.h"
#include "core/v1alpha2/rule/rule.pb.h"
#include "core/v1alpha2/service/service.pb.h"
#include "pkg/utils/protojson/codec.h"
#include "pkg/utils/validate/validator.h"
#include "staging/src/vorn.io/api/core/test_cases.h"

namespace vorn::api::core {
namespace {

using testcases::ExpectRuleCases;
using testcases::RuleCase;
namespace protojson = vorn::utils::protojson;
namespace config = vorn::io::api::core::v1alpha2::config;
namespace nodegroup = vorn::io::api::core::v1alpha2::nodegroup;
namespace node = vorn::io::api::core::v1alpha2::node;
namespace rule = vorn::io::api::core::v1alpha2::rule;
namespace deployment = vorn::io::api::core::v1alpha2::deployment;

// Package part of the full message name. The cases below give just the short name, such as
// "RuleSpec", and pass this prefix separately.
constexpr char kRule[] = "vorn.io.api.core.v1alpha2.rule";
// The raw string keeps the double quotes of the expected text unescaped. The pattern wants one or
// more groups of lowercase letters or digits joined by single hyphens, so it rejects an empty
// value as well.
const std::string kPattern = R"(value does not match regex pattern "^[a-z0-9]+(-[a-z0-9]+)*$")";
const std::string kLength = "value length must be at most 63 runes";
const std::string kPairs = "value must contain at least 1 pair(s)";
// Text-format fragment that gives both maps one pair. A spec built with it satisfies the two map
// rules, which leaves the names as the only possible source of errors.
const std::string kMaps = R"(sourceResource { key: "k" value: "v" } targetResource { key: "k" value: "v" })";

// The source is pasted between the quotes without escaping, so a backslash sequence in it is
// interpreted by the text-format parser and not by C++. The target is a name that passes, which
// keeps any failure on the source.
std::string Spec(const std::string& source) {
  return "source: \"" + source + "\" target: \"cloud-1b\" " + kMaps;
}

TEST(CoreV1alpha2RuleSpec, EndpointNamePattern) {
  std::vector<RuleCase> cases;
  for (const char* ok : {"a", "a-b", "0", "9-x-7", "edge-a"}) cases.push_back({"RuleSpec", Spec(ok), "", ""});
  // The empty string fails because the pattern needs at least one character. The C++ literal
  // "a\\n" reaches the parser as a, backslash, n and becomes a real newline there, so this case
  // checks that a trailing newline is not let through by the closing anchor.
  for (const char* bad : {"", "-a", "a-", "a--b", "A", "a_b", "a.b", "a b", "a\\n"}) {
    cases.push_back({"RuleSpec", Spec(bad), "invalid RuleSpec.Source: " + kPattern, ""});
  }
  ExpectRuleCases(kRule, cases);
}

TEST(CoreV1alpha2RuleSpec, EveryRuleInWalkOrder) {
  // Text-format octal escapes for the two UTF-8 bytes of one accented letter. Repeated 63 times
  // they make 126 bytes but 63 runes, so a length rule that counted bytes would wrongly fail here.
  const std::string e_acute_63 = [] {
    std::string s;
    for (int i = 0; i < 63; ++i) s += "\\303\\251";
    return s;
  }();
  // Each row holds the message name, its text form, the first expected error and the full list of
  // errors. An empty third field means the message passes; rows with a single error leave the
  // fourth empty. The empty RuleSpec breaks four rules, listed as Source, SourceResource, Target,
  // TargetResource. An empty name has 0 runes, so it breaks the pattern but not the length limit.
  // A request whose spec is not set passes, while a spec that is present but empty fails, as
  // Items[1] shows.
  const std::vector<RuleCase> cases = {
      {"RuleSpec", Spec(std::string(63, 'a')), "", ""},
      // 64 letters still match the pattern: only the length rule breaks.
      {"RuleSpec", Spec(std::string(64, 'a')), "invalid RuleSpec.Source: " + kLength, ""},
      // 63 two-byte characters are 63 runes: only the pattern breaks.
      {"RuleSpec", Spec(e_acute_63), "invalid RuleSpec.Source: " + kPattern, ""},
      // Length before pattern, on one field.
      {"RuleSpec", Spec(std::string(64, 'A')), "invalid RuleSpec.Source: " + kLength,
       "invalid RuleSpec.Source: " + kLength + "; invalid RuleSpec.Source: " + kPattern},
      {"RuleSpec", "",
       "invalid RuleSpec.Source: " + kPattern,
       "invalid RuleSpec.Source: " + kPattern + "; invalid RuleSpec.SourceResource: " + kPairs +
           "; invalid RuleSpec.Target: " + kPattern + "; invalid RuleSpec.TargetResource: " + kPairs},
      // A single pair with empty key and value satisfies the map rule.
      {"RuleSpec", R"(source: "a" target: "b" sourceResource { key: "" value: "" } targetResource { key: "k" })", "",
       ""},
      {"CreateRuleRequest", "spec { source: \"" + std::string(64, 'a') + "\" target: \"b\" " + kMaps + " }",
       "invalid CreateRuleRequest.Spec: embedded message failed validation | caused by: invalid RuleSpec.Source: " +
           kLength,
       ""},
      {"CreateRuleRequest", R"(spec { source: "edge" target: "" targetResource { key: "k" value: "v" } })",
       "invalid CreateRuleRequest.Spec: embedded message failed validation | caused by: invalid "
       "RuleSpec.SourceResource: " + kPairs,
       "invalid CreateRuleRequest.Spec: embedded message failed validation | caused by: invalid "
       "RuleSpec.SourceResource: " + kPairs + "; invalid RuleSpec.Target: " + kPattern},
      {"CreateRuleRequest", R"(cluster: "c1" metadata { name: "r" })", "", ""},
      {"ListRuleResponse", "items { spec { " + Spec("a") + " } } items { spec { } }",
       "invalid ListRuleResponse.Items[1]: embedded message failed validation | caused by: invalid Rule.Spec: "
       "embedded message failed validation | caused by: invalid RuleSpec.Source: " + kPattern,
       "invalid ListRuleResponse.Items[1]: embedded message failed validation | caused by: invalid Rule.Spec: "
       "embedded message failed validation | caused by: invalid RuleSpec.Source: " + kPattern +
           "; invalid RuleSpec.SourceResource: " + kPairs + "; invalid RuleSpec.Target: " + kPattern +
           "; invalid RuleSpec.TargetResource: " + kPairs},
      {"ListRuleRequest", "", "", ""},
      {"GetRuleRequest", "", "", ""},
      {"DeleteRuleRequest", "", "", ""},
  };
  ExpectRuleCases(kRule, cases);
}

// No other message of the version carries a rule: whatever they hold, they pass.
TEST(CoreV1alpha2Validation, MessagesWithoutRulesAlwaysPass) {
  nodegroup::NodeGroup group;
  // The added status entry stays empty, so the message holds nested content with nothing filled in
  // and must still pass.
  group.mutable_status()->add_nodestatuses();
  group.mutable_metadata();
  EXPECT_FALSE(utils::validate::Validate(group).has_value());
  EXPECT_FALSE(utils::validate::ValidateAll(nodegroup::CreateNodeGroupRequest()).has_value());
  deployment::CreateDeploymentRequest create;
  create.mutable_deployment()->set_kind("");
  EXPECT_TRUE(utils::validate::CheckRequest(create).ok());
  vorn::io::api::core::v1alpha2::service::ListClusterServicesRequest services;
  // The cast stores the raw number 7 in the list; validation has no enum rule that would look at
  // it.
  services.add_type(static_cast<vorn::io::api::core::v1alpha2::service::ServiceType>(7));
  EXPECT_TRUE(utils::validate::CheckRequest(services).ok());
}

// A failed encoding is recorded as a non-fatal failure and yields an empty string, so the error
// status is never dereferenced and the caller's own comparison goes on to fail too.
std::string Own(const google::protobuf::Message& m) {
  auto json = protojson::Encode(m, protojson::Profile::kOwn);
  EXPECT_TRUE(json.ok()) << json.status();
  return json.ok() ? *json : "";
}

TEST(CoreV1alpha2Json, ConfigBodiesKeepPresenceAndDeclarationOrder) {
  config::Secret secret;
  EXPECT_EQ(Own(secret), "{}");
  // Assigning the default values still marks both fields as set. They are therefore printed,
  // unlike in the untouched message above, and the copy has to carry that presence along with the
  // values.
  secret.set_immutable(false);
  secret.set_type("");
  EXPECT_EQ(Own(secret), R"({"immutable":false,"type":""})");
  EXPECT_FALSE(secret.immutable());
  config::Secret copy;
  copy.CopyFrom(secret);
  EXPECT_EQ(Own(copy), R"({"immutable":false,"type":""})");

  secret.Clear();
  // Asking for the mutable submessage is enough to make it present, which is why an empty
  // "metadata" object is printed below.
  secret.mutable_metadata();
  (*secret.mutable_data())["k"] = std::string("\x00\xff", 2);
  // Bytes are written as base64: 00 ff splits into the six-bit groups 0, 15 and 60, giving A, P, 8
  // and one padding sign. The explicit length 2 above is needed because the value begins with a
  // NUL byte.
  EXPECT_EQ(Own(secret), R"({"metadata":{},"data":{"k":"AP8="}})");

  config::ConfigMap cm;
  cm.mutable_metadata()->set_name("cm1");
  cm.set_immutable(true);
  (*cm.mutable_data())["b"] = "2";
  (*cm.mutable_data())["a"] = "1";
  // Key "b" was inserted first, yet "a" comes out first: map keys are printed sorted, which keeps
  // the text stable enough to compare.
  EXPECT_EQ(Own(cm), R"({"metadata":{"name":"cm1"},"immutable":true,"data":{"a":"1","b":"2"}})");
  cm.Clear();
  EXPECT_EQ(Own(cm), "{}");

  vorn::io::api::core::v1alpha2::configmap::CreateConfigMapRequest req;
  req.set_cluster("c1");
  // The C++ setter has a trailing underscore because namespace is a keyword; the JSON key does
  // not.
  req.set_namespace_("ns");
  EXPECT_EQ(Own(req), R"({"cluster":"c1","namespace":"ns"})");
}

TEST(CoreV1alpha2Json, EnumsListsAndSingleItems) {
  nodegroup::ListFilterNodesByNodeGroupRequest filter;
  filter.add_phase(nodegroup::ListFilterNodesByNodeGroupRequest::Ready);
  filter.add_phase(nodegroup::ListFilterNodesByNodeGroupRequest::Unknown);
  EXPECT_EQ(Own(filter), R"({"phase":["Ready","Unknown"]})");
  nodegroup::ListFilterNodesByNodeGroupRequest back;
  // Enum values may be read as numbers. Here 1 is Ready and 3 is Unknown, so the result must
  // serialize to the same bytes as the list filled by name.
  ASSERT_TRUE(protojson::Decode(R"({"phase":[1,3]})", protojson::Profile::kOwn, &back).ok());
  EXPECT_EQ(back.SerializeAsString(), filter.SerializeAsString());
  EXPECT_EQ(nodegroup::ListFilterNodesByNodeGroupRequest::NodePhase_Name(2), "Not_Ready");

  node::ListNodesRequest nodes;
  EXPECT_EQ(Own(nodes), "{}");
  nodes.set_phase(node::Ready);
  nodes.set_sort_dir(quarn::io::api::types::asc);
  nodes.set_page_size(10);
  // The phase was set first but pageSize is printed first: output does not follow the order of the
  // setter calls.
  EXPECT_EQ(Own(nodes), R"({"pageSize":10,"phase":"Ready","sortDir":"asc"})");
  // Decoding merges into the message: just the phase changes, and the page size and sort direction
  // set earlier still appear in the last output of this block.
  ASSERT_TRUE(protojson::Decode(R"({"phase":2})", protojson::Profile::kOwn, &nodes).ok());
  EXPECT_EQ(nodes.phase(), node::Not_Ready);
  // A single-valued enum field refuses an array, even one with exactly one element.
  EXPECT_FALSE(protojson::Decode(R"({"phase":[1]})", protojson::Profile::kOwn, &nodes).ok());
  nodes.set_role(static_cast<node::Role>(7));
  // The number 7 has no name in this enum, so it is printed as a bare number instead of being
  // dropped or failing.
  EXPECT_EQ(Own(nodes), R"({"pageSize":10,"phase":"Not_Ready","sortDir":"asc","role":7})");

  // page_size then pageSize: the JSON name wins.
  nodegroup::ListNodeGroupRequest list;
  ASSERT_TRUE(protojson::Decode(R"({"page_size":5,"pageSize":7,"other":1})", protojson::Profile::kOwn, &list).ok());
  EXPECT_EQ(list.page_size(), 7);

  deployment::ListDeploymentsResponse one;
  // Here items is one message and not a list, so touching it prints an object, and an array is
  // refused on input.
  one.mutable_items();
  EXPECT_EQ(Own(one), R"({"items":{}})");
  EXPECT_FALSE(protojson::Decode(R"({"items":[]})", protojson::Profile::kOwn, &one).ok());

  deployment::RollbackDeploymentRequest rollback;
  rollback.set_revision(3);
  // The revision is written as a quoted string, as proto3 JSON does for 64-bit integers; reading
  // accepts both the quoted and the bare form.
  EXPECT_EQ(Own(rollback), R"({"revision":"3"})");
  for (const char* in : {R"({"revision":"4"})", R"({"revision":4})"}) {
    ASSERT_TRUE(protojson::Decode(in, protojson::Profile::kOwn, &rollback).ok()) << in;
    EXPECT_EQ(rollback.revision(), 4);
  }
}

TEST(CoreV1alpha2Json, ObjectsReadBackIgnoringWhatTheyDoNotDeclare) {
  nodegroup::NodeGroup group;
  group.set_apiversion("apps.kubeedge.io/v1alpha1");
  group.set_kind("NodeGroup");
  group.mutable_metadata()->set_name("g1");
  group.mutable_spec()->add_nodes("n1");
  group.mutable_spec()->add_nodes("n2");
  const std::string json = Own(group);
  EXPECT_EQ(json, R"({"apiVersion":"apps.kubeedge.io/v1alpha1","kind":"NodeGroup","metadata":{"name":"g1"},)"
                  R"("spec":{"nodes":["n1","n2"]}})");
  nodegroup::NodeGroup back;
  // The input differs from the encoded text in two ways: it has a status, and it has extra text
  // after the closing brace. Decoding has to succeed despite both.
  ASSERT_TRUE(protojson::Decode(R"({"apiVersion":"apps.kubeedge.io/v1alpha1","kind":"NodeGroup",)"
                                R"("metadata":{"name":"g1"},"spec":{"nodes":["n1","n2"]},)"
                                R"("status":{"conditions":[{"type":"x"}]}} trailing)",
                                protojson::Profile::kOwn, &back)
                  .ok());
  // The original group has no status, so the one in back is removed before the serialized bytes
  // are compared.
  back.clear_status();
  EXPECT_EQ(back.SerializeAsString(), group.SerializeAsString());
  // Clearing the submessage empties it but leaves it present in its parent, so "spec":{} is still
  // printed.
  group.mutable_spec()->Clear();
  EXPECT_EQ(Own(group), R"({"apiVersion":"apps.kubeedge.io/v1alpha1","kind":"NodeGroup","metadata":{"name":"g1"},)"
                        R"("spec":{}})");

  rule::Rule r;
  r.set_kind("Rule");
  EXPECT_EQ(Own(r), R"({"kind":"Rule"})");
  // A JSON null decodes successfully and leaves the message as it was, so the kind set earlier
  // survives.
  ASSERT_TRUE(protojson::Decode("null", protojson::Profile::kOwn, &r).ok());
  EXPECT_EQ(r.kind(), "Rule");
}

}  // namespace
}  // namespace vorn::api::core
