// Batch-node messages of both versions: the prefix and description rules,
// how their failures nest, and the messages' own JSON form.
#include <gtest/gtest.h>

#include <string>

#include "batch/v1alpha1/batch.pb.h"
#include "batch/v1alpha2/batchnode/batchnode.pb.h"
#include "pkg/utils/protojson/codec.h"
#include "staging/src/vorn.io/api/core/test_cases.h"

namespace vorn::api::batch {
namespace {

using core::testcases::ExpectRuleCases;
using core::testcases::RuleCase;
namespace protojson = vorn::utils::protojson;
namespace v1 = ::vorn::io::api::batch::v1alpha1;
namespace v2 = ::vorn::io::api::batch::v1alpha2::batchnode;

// Checks the batch-node messages in two ways. The parameterized tests hand tables of text-format
// messages to ExpectRuleCases, once for each API version's package, with the exact failure text
// expected. In a row, the third field is the first failure and the fourth is the full list joined
// by "; ", left empty when there are fewer than two. The plain tests then encode and decode the
// messages with the JSON codec's own profile.
constexpr char kPatternFailure[] =
    R"(invalid BatchNodeSpec.NodeNamePrefix: value does not match regex pattern "^[a-z0-9]+(.?[a-z0-9]+(-?[a-z0-9]+)*)*$")";
constexpr char kLengthFailure[] = "invalid BatchNodeSpec.NodeNamePrefix: value length must be at most 20 runes";

// Writes the prefix into a text-format string without escaping it. Cases can therefore pass
// escapes such as "\\t", which the text-format parser turns into the real character, but a quote
// would end the string early.
std::string Spec(const std::string& prefix) { return "nodeNamePrefix: \"" + prefix + "\""; }

// Both versions carry the same rules, so one table serves both packages.
class BatchNodeRules : public ::testing::TestWithParam<const char*> {};

// The dot in the pattern is unescaped, so it stands for one character of nearly any kind.
// "edge_node" matches as "edge", then "_" for the dot, then "node". "a--b" fails because the dot
// takes the first hyphen and a letter or digit must follow.
TEST_P(BatchNodeRules, PrefixTakesRunsJoinedByAnyOneCharacter) {
  std::vector<RuleCase> cases;
  // The escaped pair \303\251 is one two-byte UTF-8 character and fits the single dot. The last
  // entry has 20 letters, exactly the length limit.
  for (const char* ok : {"edge", "node1", "1", "edge-node", "edge.node", "edge_node", "edge node", "edge\\tnode",
                         "a.b-c", "edgeXnode", "edge\\303\\251node", "aaaaaaaaaaaaaaaaaaaa"}) {
    cases.push_back({"BatchNodeSpec", Spec(ok), "", ""});
  }
  // A newline is the one character the dot does not take, and a trailing newline is not ignored at
  // the end either. The empty prefix fails since at least one letter or digit is required.
  for (const char* bad : {"", "Edge", "-edge", "edge-", "a--b", "a..b", "a.-b", "a-_b", "\\303\\251", "a\\nb",
                          "edge\\n"}) {
    cases.push_back({"BatchNodeSpec", Spec(bad), kPatternFailure, ""});
  }
  ExpectRuleCases(GetParam(), cases);
}

TEST_P(BatchNodeRules, LengthIsCountedInCharactersBeforeThePattern) {
  const std::string desc253(253 * 2, 'x');
  // Makes 253 characters out of 506 bytes. It passes the 253 limit below, which it could not do if
  // bytes were counted.
  std::string two_byte;
  for (int i = 0; i < 253; ++i) two_byte += "\\303\\251";
  // Twenty-one letters break only the length rule; the 22 characters with a double hyphen break
  // both, and length is reported first. Failures of several fields follow field order. The last
  // row shows that enum numbers without a name pass validation.
  ExpectRuleCases(
      GetParam(),
      {
          {"BatchNodeSpec", Spec(std::string(21, 'a')), kLengthFailure, ""},
          {"BatchNodeSpec", Spec("aaaaaaaaaa--aaaaaaaaaa"), kLengthFailure,
           std::string(kLengthFailure) + "; " + kPatternFailure},
          {"BatchNodeSpec", Spec("a") + " desc: \"" + two_byte + "\"", "", ""},
          {"BatchNodeSpec", Spec("a") + " desc: \"" + std::string(254, 'x') + "\"",
           "invalid BatchNodeSpec.Desc: value length must be at most 253 runes", ""},
          {"BatchNodeSpec", Spec(std::string(21, 'a')) + " desc: \"" + std::string(254, 'x') + "\"", kLengthFailure,
           std::string(kLengthFailure) + "; invalid BatchNodeSpec.Desc: value length must be at most 253 runes"},
          {"BatchNodeSpec", Spec("a") + " driverType: 7 transportProtocol: 9 edgeRepo: \"\"", "", ""},
      });
}

// A missing spec is not checked, so an empty request passes, while "spec {}" is present with an
// empty prefix and fails. Each enclosing message adds its own "caused by" layer. List positions
// count from 0: two items without a spec pass, and the third is reported as Items[2].
TEST_P(BatchNodeRules, FailuresNestUnderTheFieldThatHoldsTheSpec) {
  const std::string nested = std::string(" | caused by: ") + kPatternFailure;
  ExpectRuleCases(
      GetParam(),
      {
          {"CreateBatchNodeRequest", "", "", ""},
          {"CreateBatchNodeRequest", "metadata {} spec { nodeNamePrefix: \"edge-1\" }", "", ""},
          {"CreateBatchNodeRequest", "spec {}",
           "invalid CreateBatchNodeRequest.Spec: embedded message failed validation" + nested, ""},
          {"UpdateBatchNodeRequest", "spec { nodeNamePrefix: \"" + std::string(21, 'a') + "\" }",
           std::string("invalid UpdateBatchNodeRequest.Spec: embedded message failed validation | caused by: ") +
               kLengthFailure,
           ""},
          {"BatchNode", "spec { nodeNamePrefix: \"Edge\" }",
           "invalid BatchNode.Spec: embedded message failed validation" + nested, ""},
          {"ListBatchNodeResponse", "items {} items {} items { spec { nodeNamePrefix: \"Edge\" } } pagination {}",
           "invalid ListBatchNodeResponse.Items[2]: embedded message failed validation | caused by: invalid "
           "BatchNode.Spec: embedded message failed validation" +
               nested,
           ""},
          {"ListBatchNodeRequest", "page: -1 node_name_prefix: \"Bad--\"", "", ""},
          {"GetBatchNodeRequest", "", "", ""},
          {"JoinHelpResponse", "online {} offline { title: \"t\" } helpCommand {}", "", ""},
      });
}

// The parameter is the package in which the message names are looked up, so each table runs
// against both versions.
INSTANTIATE_TEST_SUITE_P(Versions, BatchNodeRules,
                         ::testing::Values("vorn.io.api.batch.v1alpha1", "vorn.io.api.batch.v1alpha2.batchnode"));

TEST(BatchNodeJson, OwnFormLeavesDefaultsOutAndKeepsUnnamedNumbers) {
  v1::BatchNodeSpec spec;
  EXPECT_EQ(*protojson::Encode(spec, protojson::Profile::kOwn), "{}");
  spec.set_drivertype(v1::cgroupfs);
  spec.set_transportprotocol(v1::quic);
  // The driver type was set to cgroupfs but is left out because it is the enum's zero value;
  // proto3 does not tell that apart from unset.
  EXPECT_EQ(*protojson::Encode(spec, protojson::Profile::kOwn), R"({"transportProtocol":"quic"})");
  spec.set_drivertype(static_cast<v1::BatchNodeDriverType>(7));
  EXPECT_EQ(*protojson::Encode(spec, protojson::Profile::kOwn), R"({"driverType":7,"transportProtocol":"quic"})");

  v1::DownloadCertResponse cert;
  // The explicit length keeps the final zero byte, where a plain C string would stop. Three bytes
  // become four base64 characters without padding.
  cert.set_content(std::string("\x1f\x8b\x00", 3));
  EXPECT_EQ(*protojson::Encode(cert, protojson::Profile::kOwn), R"({"content":"H4sA"})");
}

// The stored custom resource reads straight into the message, whatever else
// it holds; an enum name the message lacks refuses the object.
template <class Node>
void ExpectStoredObjectReads() {
  const std::string stored = R"({"apiVersion":"batch.vorn.io/v1alpha1","kind":"BatchEdgeNode",
    "metadata":{"name":"b1","uid":"u","creationTimestamp":"2023-11-14T22:13:20Z","managedFields":[],"extra":1},
    "spec":{"nodeNamePrefix":"edge","driverType":"systemd","transportProtocol":"quic","nodeLabels":{"a":"b"},"x":2},
    "status":{"phase":"Ready"}})";
  Node node;
  ASSERT_TRUE(protojson::Decode(stored, protojson::Profile::kOwn, &node).ok());
  EXPECT_EQ(node.metadata().name(), "b1");
  // The stored time is RFC 3339 text, and the message holds it as Unix seconds.
  EXPECT_EQ(node.metadata().creationtimestamp().timestamp(), 1700000000);
  // Cast to int because each version has its own enum type, and this template serves both.
  EXPECT_EQ(static_cast<int>(node.spec().drivertype()), 1);
  EXPECT_EQ(static_cast<int>(node.spec().transportprotocol()), 1);
  EXPECT_EQ(node.spec().nodelabels().at("a"), "b");

  Node bad;
  // Enum names are matched with case: "systemd" is accepted above, "Systemd" is not.
  EXPECT_FALSE(protojson::Decode(R"({"spec":{"driverType":"Systemd"}})", protojson::Profile::kOwn, &bad).ok());
}

TEST(BatchNodeJson, StoredObjectReadsIntoTheMessage) {
  ExpectStoredObjectReads<v1::BatchNode>();
  ExpectStoredObjectReads<v2::BatchNode>();
}

}  // namespace
}  // namespace vorn::api::batch
