// Edge-unit messages of both API versions: rules with their texts, and the
// two JSON forms. The versions share every rule and text, so each table runs
// against both packages.
#include <gtest/gtest.h>

#include "absl/strings/str_cat.h"
#include "core/v1beta1/edgeunit.pb.h"
#include "core/v1beta2/edgeunit/edgeunit.pb.h"
#include "pkg/utils/protojson/codec.h"
#include "staging/src/vorn.io/api/core/test_cases.h"

namespace vorn::api::core {
namespace {

using testcases::ExpectRuleCases;
using testcases::RuleCase;
namespace v1 = vorn::io::api::core::v1beta1;
namespace v2 = vorn::io::api::core::v1beta2::edgeunit;
namespace protojson = vorn::utils::protojson;

// The message names in the tables are relative to these packages, so one row can be run against
// v1beta1 and v1beta2. A rule or text changed in only one of them fails the shared tables.
const std::vector<std::string> kPackages = {"vorn.io.api.core.v1beta1", "vorn.io.api.core.v1beta2.edgeunit"};

// This is the whole reason text, with the pattern in quotes as it appears in the error. The
// pattern wants groups of lower-case letters or digits joined by single hyphens, so "c1-prod-2"
// fits and "a--b" does not.
const std::string kClusterRefReason = R"(value does not match regex pattern "^[a-z0-9]+(-[a-z0-9]+)*$")";
// The doubled backslashes are meant: in a raw literal they stay two characters, matching the
// quoted and escaped pattern inside the error text. Without the doubling the expected text would
// be two characters shorter.
const std::string kVersionReason = R"(value does not match regex pattern "^v([1-9]\\d|[1-9])(\\.([0-9]){1,2}){2}$")";
const std::string kEnumReason = "value must be one of the defined enum values";
// An unset field is an empty string, which both patterns reject. Rows that test another field
// start from this text, otherwise the ClusterRef failure would come first and hide the one they
// are about.
const std::string kValidSpec = R"(clusterRef: "c1" kubeedgeVersion: "v1.12.1")";

// Repeats a whole string, which the std::string count constructor cannot do; it is needed for
// characters written as several escapes. A count of zero or less gives an empty string.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(EdgeUnitRules, PatternsOfClusterAndVersion) {
  // The sizes guard the escaping of the two constants: a lost or extra backslash changes the count
  // before any message is compared.
  EXPECT_EQ(kClusterRefReason.size(), 61u);
  EXPECT_EQ(kVersionReason.size(), 76u);
  struct Value {
    const char* field;
    std::string value;  // protobuf text of the value, escapes allowed
    bool ok;
  };
  // The escapes are doubled so that the protobuf text parser, not the C++ compiler, resolves them.
  // "a\\n" therefore reaches the rule as "a" with a real newline, and it must fail: the end anchor
  // may not match in front of a trailing newline.
  const std::vector<Value> values = {
      {"clusterRef", "a", true},       {"clusterRef", "a-b", true},   {"clusterRef", "c1-prod-2", true},
      {"clusterRef", "", false},       {"clusterRef", "-a", false},   {"clusterRef", "a-", false},
      {"clusterRef", "a--b", false},   {"clusterRef", "A", false},    {"clusterRef", "a_b", false},
      {"clusterRef", "a.b", false},    {"clusterRef", "a\\n", false},
      {"kubeedgeVersion", "v1.12.1", true},   {"kubeedgeVersion", "v1.9.10", true},
      {"kubeedgeVersion", "v10.0.0", true},   {"kubeedgeVersion", "v99.99.99", true},
      {"kubeedgeVersion", "", false},         {"kubeedgeVersion", "1.12.1", false},
      {"kubeedgeVersion", "V1.1.1", false},   {"kubeedgeVersion", "v0.1.1", false},
      {"kubeedgeVersion", "v01.1.1", false},  {"kubeedgeVersion", "v100.0.0", false},
      {"kubeedgeVersion", "v1.123.1", false}, {"kubeedgeVersion", "v1.12", false},
      {"kubeedgeVersion", "v1.1.1.1", false}, {"kubeedgeVersion", "v1.12.1\\n", false},
      // \d is ASCII only: an Arabic-Indic digit is no digit.
      {"kubeedgeVersion", "v1\\331\\241.1.1", false},
  };
  std::vector<RuleCase> cases;
  for (const Value& v : values) {
    const bool cluster = std::string(v.field) == "clusterRef";
    const std::string text = cluster ? absl::StrCat("clusterRef: \"", v.value, "\" kubeedgeVersion: \"v1.12.1\"")
                                     : absl::StrCat("clusterRef: \"c1\" kubeedgeVersion: \"", v.value, "\"");
    // Stays empty for a valid value, which is how a row says that no failure is expected.
    std::string want;
    if (!v.ok) {
      want = cluster ? "invalid EdgeUnitSpec.ClusterRef: " + kClusterRefReason
                     : "invalid EdgeUnitSpec.KubeedgeVersion: " + kVersionReason;
    }
    // The last text stays empty because no row here breaks more than one rule.
    cases.push_back({"EdgeUnitSpec", text, want, ""});
  }
  for (const auto& p : kPackages) ExpectRuleCases(p, cases);
}

// Runs each message through its rules, first with the shortest failing input and then nested in
// the requests and lists that carry it. Rows with several failures also fix their order, which
// follows the fields of the message and not the order in the input: a spec text that starts with
// manageType still reports ClusterRef first and ManageType last.
TEST(EdgeUnitRules, EveryRuleWithItsText) {
  // An empty spec breaks both patterns, so this joined text serves for the bare EdgeUnitSpec as
  // well as for the cause inside a create request.
  const std::string both_patterns = "invalid EdgeUnitSpec.ClusterRef: " + kClusterRefReason +
                                    "; invalid EdgeUnitSpec.KubeedgeVersion: " + kVersionReason;
  // The limit counts characters, not bytes. The escaped pair \303\251 is one character of two
  // bytes, so 253 of them make 506 bytes and still pass, while 254 fail just as 254 letters do.
  const std::string long_description = "invalid EdgeUnitSpec.Description: value length must be at most 253 runes";
  // Presence decides whether nested rules run. An EdgeUnit without a spec passes, since the
  // patterns are not reached, but "metadata {} spec {}" in a create request fails, because the
  // present spec has an empty clusterRef and version. In the collected form both pattern failures
  // sit behind one "caused by: ", while failures of spec and status of an EdgeUnit are separate
  // entries, each with its own wrapper. Name needs at least one character; a single three-byte
  // character is enough.
  const std::vector<RuleCase> cases = {
      // EdgeUnitSpec: fields in declaration order.
      {"EdgeUnitSpec", "", "invalid EdgeUnitSpec.ClusterRef: " + kClusterRefReason, both_patterns},
      {"EdgeUnitSpec", kValidSpec + " description: \"" + std::string(253, 'x') + "\"", "", ""},
      {"EdgeUnitSpec", kValidSpec + " description: \"" + std::string(254, 'x') + "\"", long_description, ""},
      // Lengths count characters: 253 two-byte characters pass.
      {"EdgeUnitSpec", kValidSpec + " description: \"" + Repeat("\\303\\251", 253) + "\"", "", ""},
      {"EdgeUnitSpec", kValidSpec + " description: \"" + Repeat("\\303\\251", 254) + "\"", long_description, ""},
      {"EdgeUnitSpec", kValidSpec + " manageType: external replicas: -1", "", ""},
      {"EdgeUnitSpec", kValidSpec + " manageType: 2", "invalid EdgeUnitSpec.ManageType: " + kEnumReason, ""},
      // Nested messages without rules, and an undefined protocol, pass.
      {"EdgeUnitSpec",
       kValidSpec + " customizeRepository {} cloudCoreProtocol { protocolTypes: 7 } resourcePolicyRef {}", "", ""},
      {"EdgeUnitSpec", "manageType: 2 description: \"" + std::string(254, 'x') + "\"",
       "invalid EdgeUnitSpec.ClusterRef: " + kClusterRefReason,
       both_patterns + "; " + long_description + "; invalid EdgeUnitSpec.ManageType: " + kEnumReason},

      {"EdgeUnitCondition", "status: Unknown lastHeartbeatTime: 5", "", ""},
      {"EdgeUnitCondition", "status: 3", "invalid EdgeUnitCondition.Status: " + kEnumReason, ""},
      {"EdgeUnitStatus", "phase: Terminated conditions {} conditions { status: False }", "", ""},
      {"EdgeUnitStatus", "phase: 4", "invalid EdgeUnitStatus.Phase: " + kEnumReason, ""},
      {"EdgeUnitStatus", "conditions { status: 5 }",
       "invalid EdgeUnitStatus.Conditions[0]: embedded message failed validation | caused by: "
       "invalid EdgeUnitCondition.Status: " + kEnumReason,
       ""},
      {"EdgeUnitStatus", "phase: 9 conditions {} conditions { status: 5 } addons { key: \"edgemesh\" value {} }",
       "invalid EdgeUnitStatus.Phase: " + kEnumReason,
       "invalid EdgeUnitStatus.Phase: " + kEnumReason +
           "; invalid EdgeUnitStatus.Conditions[1]: embedded message failed validation | caused by: "
           "invalid EdgeUnitCondition.Status: " + kEnumReason},

      // EdgeUnit walks metadata, spec and status, none required.
      {"EdgeUnit", "", "", ""},
      {"EdgeUnit", "metadata {} spec { " + kValidSpec + " } status {}", "", ""},
      {"EdgeUnit", "spec { " + kValidSpec + " manageType: 2 } status { phase: 7 }",
       "invalid EdgeUnit.Spec: embedded message failed validation | caused by: invalid EdgeUnitSpec.ManageType: " +
           kEnumReason,
       "invalid EdgeUnit.Spec: embedded message failed validation | caused by: invalid EdgeUnitSpec.ManageType: " +
           kEnumReason +
           "; invalid EdgeUnit.Status: embedded message failed validation | caused by: invalid "
           "EdgeUnitStatus.Phase: " + kEnumReason},

      {"EdgeUnitCreateRequest", "metadata { name: \"u\" } spec { " + kValidSpec + " }", "", ""},
      {"EdgeUnitCreateRequest", "metadata {}", "invalid EdgeUnitCreateRequest.Spec: value is required", ""},
      {"EdgeUnitCreateRequest", "", "invalid EdgeUnitCreateRequest.Metadata: value is required",
       "invalid EdgeUnitCreateRequest.Metadata: value is required; "
       "invalid EdgeUnitCreateRequest.Spec: value is required"},
      {"EdgeUnitCreateRequest", "metadata {} spec { clusterRef: \"\" kubeedgeVersion: \"v1.12.1\" }",
       "invalid EdgeUnitCreateRequest.Spec: embedded message failed validation | caused by: "
       "invalid EdgeUnitSpec.ClusterRef: " + kClusterRefReason,
       ""},
      {"EdgeUnitCreateRequest", "metadata {} spec { " + kValidSpec + " description: \"" + std::string(300, 'd') + "\" }",
       "invalid EdgeUnitCreateRequest.Spec: embedded message failed validation | caused by: " + long_description, ""},
      // Collect-all: the cause is the nested list.
      {"EdgeUnitCreateRequest", "metadata {} spec {}",
       "invalid EdgeUnitCreateRequest.Spec: embedded message failed validation | caused by: "
       "invalid EdgeUnitSpec.ClusterRef: " + kClusterRefReason,
       "invalid EdgeUnitCreateRequest.Spec: embedded message failed validation | caused by: " + both_patterns},

      {"EdgeUnitUpdateRequest", "metadata {} spec { " + kValidSpec + " }", "", ""},
      {"EdgeUnitUpdateRequest", "name: \"u\" spec { " + kValidSpec + " }",
       "invalid EdgeUnitUpdateRequest.Metadata: value is required", ""},
      {"EdgeUnitUpdateRequest", "name: \"u\"", "invalid EdgeUnitUpdateRequest.Metadata: value is required",
       "invalid EdgeUnitUpdateRequest.Metadata: value is required; "
       "invalid EdgeUnitUpdateRequest.Spec: value is required"},
      {"EdgeUnitUpdateRequest", "metadata {} spec { " + kValidSpec + " manageType: 5 }",
       "invalid EdgeUnitUpdateRequest.Spec: embedded message failed validation | caused by: "
       "invalid EdgeUnitSpec.ManageType: " + kEnumReason,
       ""},

      {"EdgeUnitNameRequest", "", "invalid EdgeUnitNameRequest.Name: value length must be at least 1 runes", ""},
      {"EdgeUnitNameRequest", "name: \"\\344\\270\\200\"", "", ""},
      {"CloudCoreHostIPsListRequest", "",
       "invalid CloudCoreHostIPsListRequest.Name: value length must be at least 1 runes", ""},
      {"CloudCoreHostIPsListRequest", "name: \"u\"", "", ""},
      {"GetAddonsRequest", "", "", ""},
      {"EdgeUnitListRequest", "page: -1 page_size: -5", "", ""},

      {"EdgeUnitListResponse", "items {} items { status { phase: 8 } } pagination {}",
       "invalid EdgeUnitListResponse.Items[1]: embedded message failed validation | caused by: "
       "invalid EdgeUnit.Status: embedded message failed validation | caused by: "
       "invalid EdgeUnitStatus.Phase: " + kEnumReason,
       ""},
      {"GetAddonsResponse", "addons { key: \"b\" value {} } addons { key: \"a\" value { exists: true } }", "", ""},
      {"ResourcePolicyListResponse", "items { name: \"\" }", "", ""},
  };
  // The same table goes through both packages, so a row may only use fields and enum numbers that
  // behave alike in the two.
  for (const auto& p : kPackages) ExpectRuleCases(p, cases);
}

// Runs against v1beta2 alone and is kept apart from the shared table. Negative, zero and positive
// workspace ids pass, and setting one does not switch off the other rules: a missing name and a
// phase of 4 are still reported.
TEST(EdgeUnitRules, WorkspaceAndUpgradeFlagCarryNoRule) {
  ExpectRuleCases("vorn.io.api.core.v1beta2.edgeunit",
                  {
                      {"EdgeUnitNameRequest", "name: \"u\" workspaceId: -4", "", ""},
                      {"EdgeUnitListRequest", "workspaceId: -1", "", ""},
                      {"GetAddonsRequest", "workspaceId: 3", "", ""},
                      {"EdgeUnitCreateRequest", "metadata {} spec { " + kValidSpec + " } workspaceId: 0", "", ""},
                      {"EdgeUnitNameRequest", "workspaceId: 7",
                       "invalid EdgeUnitNameRequest.Name: value length must be at least 1 runes", ""},
                      {"EdgeUnitStatus", "vornNeedUpgrade: true phase: 4",
                       "invalid EdgeUnitStatus.Phase: " + kEnumReason, ""},
                  });
}

// Covers what the own form drops and how it writes the rest: zero scalars and enums vanish even
// when they were set explicitly, and names come out in their JSON spelling.
TEST(EdgeUnitJson, OwnFormLeavesZeroValuesOut) {
  v1::EdgeUnitSpec spec;
  spec.set_clusterref("c1");
  // internal is the zero value of its enum, so setting it leaves no trace in the output; the same
  // goes for the replicas of 0 on the next line. A reader cannot tell either from a field that was
  // never set.
  spec.set_managetype(v1::internal);
  spec.set_replicas(0);
  spec.set_description("a<b>&c");
  spec.mutable_cloudcoreprotocol()->add_protocoltypes(v1::websocket);
  spec.mutable_cloudcoreprotocol()->add_protocoltypes(v1::quic);
  // A number without a name is kept and written as a bare 7 next to the quoted names, so an
  // undefined protocol is not lost on the way.
  spec.mutable_cloudcoreprotocol()->add_protocoltypes(static_cast<v1::EdgeUnitProtocolType>(7));
  EXPECT_EQ(*protojson::Encode(spec, protojson::Profile::kOwn),
            R"({"clusterRef":"c1","description":"a\u003cb\u003e\u0026c",)"
            R"("cloudCoreProtocol":{"protocolTypes":["websocket","quic",7]}})");

  v1::EdgeUnitCondition condition;
  // True is the zero value here, so the own form drops it and only the heartbeat remains, quoted
  // because it is 64 bits wide. A missing status therefore reads as True, not as Unknown.
  condition.set_status(v1::True);
  condition.set_lastheartbeattime(5);
  EXPECT_EQ(*protojson::Encode(condition, protojson::Profile::kOwn), R"({"lastHeartbeatTime":"5"})");

  // The addons are added with metrics first but must come out sorted by key, edgemesh before
  // metrics. Map order in memory is not fixed, so a stable text needs the sorting.
  v1::EdgeUnitStatus status;
  status.set_phase(v1::Failed);
  (*status.mutable_addons())["metrics"].set_version("1.0");
  (*status.mutable_addons())["edgemesh"].set_exists(true);
  EXPECT_EQ(*protojson::Encode(status, protojson::Profile::kOwn),
            R"({"phase":"Failed","addons":{"edgemesh":{"exists":true},"metrics":{"version":"1.0"}}})");

  v1::EdgeUnitListRequest list;
  list.set_page_size(20);
  EXPECT_EQ(*protojson::Encode(list, protojson::Profile::kOwn), R"({"pageSize":20})");
  // host_ips turns into hostIps on writing, the same change of spelling as page_size above.
  v1::CloudCoreHostIPsListResponse ips;
  ips.add_host_ips("10.0.0.1");
  EXPECT_EQ(*protojson::Encode(ips, protojson::Profile::kOwn), R"({"hostIps":["10.0.0.1"]})");

  // The v1beta2 additions follow the same rule: absent while false or 0, written under their JSON
  // names once set.
  v2::EdgeUnitStatus status2;
  v2::EdgeUnitNameRequest name2;
  EXPECT_EQ(*protojson::Encode(status2, protojson::Profile::kOwn), "{}");
  EXPECT_EQ(*protojson::Encode(name2, protojson::Profile::kOwn), "{}");
  status2.set_vornneedupgrade(true);
  name2.set_workspaceid(3);
  EXPECT_EQ(*protojson::Encode(status2, protojson::Profile::kOwn), R"({"vornNeedUpgrade":true})");
  EXPECT_EQ(*protojson::Encode(name2, protojson::Profile::kOwn), R"({"workspaceId":3})");
}

// Decode merges into the message it is given and does not clear it first. Callers can therefore
// fill in defaults and lay the JSON on top, but must pass a fresh message if they want none of the
// old values.
TEST(EdgeUnitJson, OwnFormReadsBothNamesOnTopOfWhatIsThere) {
  // Holds the JSON and the three field values expected after decoding it over a page of 2, a page
  // size of 5 and a search of "s".
  struct Case {
    std::string json;
    int page = 0, page_size = 0;
    std::string search;
  };
  // When both spellings of the page size are given, pageSize wins in either order: 22 is kept
  // whether page_size:1 comes before or after it. A quoted "21" is accepted for the number. A null
  // field and a null document change nothing, and unknown fields are skipped with their nested
  // content.
  const std::vector<Case> cases = {
      {R"({"pageSize":20})", 2, 20, "s"},
      {R"({"page_size":"21"})", 2, 21, "s"},
      {R"({"page_size":1,"pageSize":22})", 2, 22, "s"},
      {R"({"pageSize":22,"page_size":1})", 2, 22, "s"},
      {R"({"search":null,"other":{"x":[1]},"workspaceId":4})", 2, 5, "s"},
      {"{}", 2, 5, "s"},
      {"null", 2, 5, "s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    v1::EdgeUnitListRequest r;
    // The starting values are non-zero on purpose: with zeros, a decoder that reset the message
    // would go unnoticed.
    r.set_page(2);
    r.set_page_size(5);
    r.set_search("s");
    ASSERT_TRUE(protojson::Decode(c.json, protojson::Profile::kOwn, &r).ok());
    EXPECT_EQ(r.page(), c.page);
    EXPECT_EQ(r.page_size(), c.page_size);
    EXPECT_EQ(r.search(), c.search);
  }

  v2::EdgeUnitListRequest r2;
  ASSERT_TRUE(protojson::Decode(R"({"cluster":"c"})", protojson::Profile::kOwn, &r2).ok());
  EXPECT_EQ(r2.workspaceid(), 0);
  // The second call goes into the same message, so the cluster from the first must still be there
  // next to the new workspace id.
  ASSERT_TRUE(protojson::Decode(R"({"workspaceId":-2})", protojson::Profile::kOwn, &r2).ok());
  EXPECT_EQ(r2.workspaceid(), -2);
  EXPECT_EQ(r2.cluster(), "c");

  v1::EdgeUnitStatus status;
  // Mixes both enum spellings, a number for the phase and a name for the nested status; 3 is
  // Terminated.
  ASSERT_TRUE(protojson::Decode(R"({"phase":3,"conditions":[{"status":"Unknown"}]})", protojson::Profile::kOwn,
                                &status)
                  .ok());
  EXPECT_EQ(status.phase(), v1::Terminated);
  EXPECT_EQ(status.conditions(0).status(), v1::Unknown);
  const absl::Status bad = protojson::Decode(R"({"phase":"Gone"})", protojson::Profile::kOwn, &status);
  EXPECT_FALSE(bad.ok());
  // The message quotes the JSON token together with its own quotes, hence the escaped pair around
  // Gone. An unknown enum name fails the call, where an unknown field would be ignored.
  EXPECT_NE(std::string(bad.message()).find(R"(unknown value "\"Gone\"" for enum vorn.io.api.core.v1beta1.EdgeUnitPhase)"),
            std::string::npos)
      << bad;
}

// Unset fields are written too: strings as "", numbers as 0, flags as false, enums by the name of
// their zero value. An unset nested message becomes null, while one that was touched is written in
// full, as resourcePolicyRef is with its empty version.
TEST(EdgeUnitJson, RestFormWritesEveryField) {
  v1::EdgeUnitSpec spec;
  spec.set_clusterref("c1");
  spec.mutable_resourcepolicyref()->set_name("small");
  EXPECT_EQ(*protojson::Encode(spec, protojson::Profile::kRest),
            R"({"clusterRef":"c1","kubeedgeVersion":"","customizeRepository":null,"description":"",)"
            R"("cloudCoreProtocol":null,"replicas":0,"manageType":"internal","kubeedgeMqttEnable":false,)"
            R"("deleteNamespace":false,"resourcePolicyRef":{"name":"small","version":""}})");
  // Only the transition time is set, yet the status reads "True", its zero value. The 64-bit times
  // are quoted, the unset one as "0".
  v2::EdgeUnitCondition condition;
  condition.set_lasttransitiontime(7);
  EXPECT_EQ(*protojson::Encode(condition, protojson::Profile::kRest),
            R"({"status":"True","lastHeartbeatTime":"0","lastTransitionTime":"7","reason":"","message":""})");
}

}  // namespace
}  // namespace vorn::api::core
