// Single join configurations: the node-name and description rules and the
// configuration's own JSON form, which is the stored custom resource's.
#include <gtest/gtest.h>

#include <string>

#include "batch/v1alpha1/joinconfig/join_config.pb.h"
#include "pkg/utils/protojson/codec.h"
#include "staging/src/vorn.io/api/core/test_cases.h"

namespace vorn::api::batch {
namespace {

using core::testcases::ExpectRuleCases;
using core::testcases::RuleCase;
namespace protojson = vorn::utils::protojson;
namespace jc = ::vorn::io::api::batch::v1alpha1::joinconfig;

constexpr char kPackage[] = "vorn.io.api.batch.v1alpha1.joinconfig";
// The pattern asks for at least one character, a letter or digit at both ends, and hyphens only in
// between. It sets no upper length; that is a rule of its own. The raw string keeps the quotes
// that the message puts around the expression.
constexpr char kNodeNamePattern[] =
    R"(invalid GetSingleJoinConfigRequest.NodeName: value does not match regex pattern "^[a-z0-9]([-a-z0-9]*[a-z0-9])?$")";
constexpr char kNodeNameLength[] = "invalid GetSingleJoinConfigRequest.NodeName: value length must be at most 253 runes";
constexpr char kDesc[] = "invalid SingleJoinConfigSpec.Desc: value length must be at most 253 runes";

// Builds the protobuf text form of the request. The name is pasted in without escaping, so a test
// name holding a quote or a backslash would break the text instead of testing the rule.
std::string NodeName(const std::string& name) { return "node_name: \"" + name + "\""; }

TEST(JoinConfigRules, NodeNameIsALowerCaseLabelWhenGiven) {
  // The strings of a case are the message name, its content in text form, the first failure and
  // the joined list of failures. An empty third string marks valid content. The fourth is filled
  // in here just where two rules fail at once.
  std::vector<RuleCase> cases;
  // The empty name passes although the pattern needs a character, so the rules are skipped for an
  // empty value. A repeated inner hyphen, as in "a--b", is allowed.
  for (const char* ok : {"", "a", "7", "edge-1", "a--b"}) cases.push_back({"GetSingleJoinConfigRequest", NodeName(ok), "", ""});
  cases.push_back({"GetSingleJoinConfigRequest", NodeName(std::string(253, 'a')), "", ""});
  // These break the pattern through a capital, an underscore, dots, and a hyphen at the start or
  // the end. A dotted host name is therefore not a valid node name here.
  for (const char* bad : {"Edge", "edge_1", "edge-1.example.com", "-a", "a-"}) {
    cases.push_back({"GetSingleJoinConfigRequest", NodeName(bad), kNodeNamePattern, ""});
  }
  // 254 letters match the pattern, so this isolates the length rule, one above the 253 accepted
  // before.
  cases.push_back({"GetSingleJoinConfigRequest", NodeName(std::string(254, 'a')), kNodeNameLength, ""});
  // One capital plus 253 letters makes 254 runes and breaks both rules. Length is reported first
  // and the pattern second, joined by "; ", so the order in which the rules run is part of the
  // expectation.
  cases.push_back({"GetSingleJoinConfigRequest", NodeName("A" + std::string(253, 'a')), kNodeNameLength,
                   std::string(kNodeNameLength) + "; " + kNodeNamePattern});
  ExpectRuleCases(kPackage, cases);
}

TEST(JoinConfigRules, DescriptionFailuresNestThroughSpecAndItems) {
  // One character over the limit of 253. The same text is reused for create, update and list to
  // show how one cause is wrapped at different depths.
  const std::string long_desc = "spec { desc: \"" + std::string(254, 'x') + "\" }";
  const std::string cause = std::string(" | caused by: ") + kDesc;
  // A nested failure is wrapped once per level. In the list case the empty first item passes, so
  // the index is 1, and the chain runs from Items[1] through Spec to Desc. The passing rows show
  // what has no rule: a create request without a spec, a page of -3, and an empty map key and
  // value.
  ExpectRuleCases(
      kPackage,
      {
          {"SingleJoinConfigSpec", "desc: \"" + std::string(253, 'x') + "\"", "", ""},
          {"SingleJoinConfigSpec", "", "", ""},
          {"CreateSingleJoinConfigRequest", "", "", ""},
          {"CreateSingleJoinConfigRequest", long_desc,
           "invalid CreateSingleJoinConfigRequest.Spec: embedded message failed validation" + cause, ""},
          {"UpdateSingleJoinConfigRequest", long_desc,
           "invalid UpdateSingleJoinConfigRequest.Spec: embedded message failed validation" + cause, ""},
          {"ListSingleJoinConfigResponse", "items {} items { " + long_desc + " }",
           "invalid ListSingleJoinConfigResponse.Items[1]: embedded message failed validation | caused by: invalid "
           "SingleJoinConfig.Spec: embedded message failed validation" +
               cause,
           ""},
          {"ListSingleJoinConfigRequest", "page: -3 page_size: 0", "", ""},
          {"SingleJoinHelpResponse", "online { key: \"\" value: \"\" }", "", ""},
      });
}

TEST(JoinConfigJson, SpecWritesEnumsByNameAndLeavesDefaultsOut) {
  jc::SingleJoinConfigSpec spec;
  EXPECT_EQ(*protojson::Encode(spec, protojson::Profile::kOwn), "{}");
  // Both enums start at their zero value, which the kOwn form leaves out; that is why the
  // untouched spec encodes as {}. These values are not zero and so appear, by name.
  spec.set_cgroupdriver(jc::systemd);
  spec.set_hubprotocol(jc::quic);
  EXPECT_EQ(*protojson::Encode(spec, protojson::Profile::kOwn), R"({"cgroupDriver":"systemd","hubProtocol":"quic"})");
  spec.set_desc("a<b>&c");
  EXPECT_EQ(*protojson::Encode(spec, protojson::Profile::kOwn),
            R"({"desc":"a\u003cb\u003e\u0026c","cgroupDriver":"systemd","hubProtocol":"quic"})");
}

TEST(JoinConfigJson, StoredObjectReadsIntoTheMessage) {
  jc::SingleJoinConfig config;
  // Members the message does not know, such as somethingNew in the metadata, do not make decoding
  // fail. Neither does the second JSON value after the object: reading stops after the first, so
  // kind stays "SingleJoinConfig" and not "second".
  ASSERT_TRUE(protojson::Decode(R"({"apiVersion":"batch.vorn.io/v1alpha1","kind":"SingleJoinConfig",
      "metadata":{"name":"j1","resourceVersion":"9","somethingNew":{}},
      "spec":{"cgroupDriver":"systemd","hubProtocol":"quic","cloudCoreHostIP":"10.0.0.1"},
      "status":{"ready":true}} {"kind":"second"})",
                                protojson::Profile::kOwn, &config)
                  .ok());
  EXPECT_EQ(config.kind(), "SingleJoinConfig");
  EXPECT_EQ(config.metadata().name(), "j1");
  EXPECT_EQ(config.spec().cgroupdriver(), jc::systemd);
  EXPECT_EQ(config.spec().hubprotocol(), jc::quic);
  EXPECT_EQ(config.spec().cloudcorehostip(), "10.0.0.1");

  // A missing enum member reads as its first value; null keeps the message.
  jc::SingleJoinConfigSpec spec;
  ASSERT_TRUE(protojson::Decode(R"({"desc":"d"})", protojson::Profile::kOwn, &spec).ok());
  EXPECT_EQ(spec.cgroupdriver(), jc::cgroupfs);
  // The spec is reused from the decode above on purpose: the surviving "d" shows that decoding
  // null does not clear the target.
  ASSERT_TRUE(protojson::Decode("null", protojson::Profile::kOwn, &spec).ok());
  EXPECT_EQ(spec.desc(), "d");
}

}  // namespace
}  // namespace vorn::api::batch
