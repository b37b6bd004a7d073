/*
 * Runs the conversion templates against both API versions, using typed tests so that each
 * expectation is written once. One test goes from spec to resource, one from resource to message,
 * and the last sends a spec through both and compares it with the input. Messages are written in
 * protobuf text form and compared by their debug text, which also shows whether an empty
 * sub-message is present.
 */
#include "pkg/portune/biz/edgeunit/conversion.h"

#include <gtest/gtest.h>

#include "core/v1beta1/edgeunit.pb.h"
#include "core/v1beta2/edgeunit/edgeunit.pb.h"
#include "google/protobuf/text_format.h"

namespace vorn::portune::biz::edgeunit {
namespace {

namespace kube = ::vorn::kubeclient;

// The check is a non-fatal EXPECT because ASSERT cannot be used in a function that returns a
// value. After a parse failure the test therefore goes on with whatever was read.
template <class T>
T ParseText(const std::string& text) {
  T msg;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &msg)) << text;
  return msg;
}

// Both API versions convert alike.
template <class EdgeUnitMsg>
class ConversionTest : public ::testing::Test {};
using Versions = ::testing::Types<::vorn::io::api::core::v1beta1::EdgeUnit,
                                  ::vorn::io::api::core::v1beta2::edgeunit::EdgeUnit>;
TYPED_TEST_SUITE(ConversionTest, Versions);

TYPED_TEST(ConversionTest, SpecToResource) {
  using Spec = std::remove_cvref_t<decltype(TypeParam().spec())>;
  // Each case starts from a default resource spec and lets want set only the fields that should
  // differ, so a field it doesn't mention is checked to be at its default.
  struct Case {
    std::string name;
    std::string spec;  // text form of the API spec
    std::function<void(cr::EdgeUnitSpec&)> want;
    std::function<void(Spec&)> edit = nullptr;  // what the text form cannot say
  };
  const std::vector<Case> cases = {
      {"defaults of an empty spec: one replica, mqtt set false, an empty cloud-core block", "",
       [](cr::EdgeUnitSpec& s) {
         s.replicas = 1;
         // The unset enum is 0, and the resource stores the name of that value.
         s.manage_type = "internal";
         // Expects a present false, not an absent value.
         s.kubeedge_mqtt_enable = false;
       }},
      {"every field",
       R"(clusterRef: "c1" kubeedgeVersion: "v1.12.1" description: "d" replicas: 3 manageType: external
          kubeedgeMqttEnable: true deleteNamespace: true
          customizeRepository { helmRepo: "h" registry: "r" username: "u" password: "p"
                                kubeedgeImageRepository: "k" vornImageRepository: "dropped" }
          cloudCoreProtocol { cloudcoreHost: "10.0.0.1,10.0.0.2" protocolTypes: [quic, websocket]
                              websocketPort: 1 quicPort: 2 httpServerPort: 3 cloudStreamPort: 4 tunnelPort: 5 }
          resourcePolicyRef { name: "small" version: "core.vorn.io/v1alpha1" })",
       [](cr::EdgeUnitSpec& s) {
         s.cluster_ref = "c1";
         s.kubeedge_version = "v1.12.1";
         s.description = "d";
         s.replicas = 3;
         s.manage_type = "external";
         s.kubeedge_mqtt_enable = true;
         s.delete_namespace = true;
         // Positional, in declaration order. The vornImageRepository of the input has no
         // counterpart here.
         s.customize_repository = cr::CustomizeRepository{"h", "r", "u", "p", "k"};
         // The numbers 1 to 5 differ so that two swapped ports would fail the comparison.
         s.cloud_core_protocol = {"10.0.0.1,10.0.0.2", std::vector<std::string>{"quic", "websocket"}, 1, 2, 3, 4, 5};
         s.resource_policy_ref = cr::ResourcePolicyRef{"small", "core.vorn.io/v1alpha1"};
       }},
      {"negative replicas, undefined enum numbers", "replicas: -2",
       [](cr::EdgeUnitSpec& s) {
         // The manage type is left out on purpose: 7 has no name, so the field stays empty.
         s.replicas = 1;
         s.kubeedge_mqtt_enable = false;
         // Number 1 is defined and gives its name; 9 is not and gives its digits.
         s.cloud_core_protocol.protocol_types = std::vector<std::string>{"quic", "9"};
       },
       [](Spec& s) {
         // Proto3 enums are open, so the setter keeps a number the enum does not define.
         s.set_managetype(static_cast<decltype(s.managetype())>(7));
         s.mutable_cloudcoreprotocol()->add_protocoltypes(static_cast<decltype(s.cloudcoreprotocol().protocoltypes(0))>(1));
         s.mutable_cloudcoreprotocol()->add_protocoltypes(static_cast<decltype(s.cloudcoreprotocol().protocoltypes(0))>(9));
       }},
  };
  for (const Case& c : cases) {
    Spec spec = ParseText<Spec>(c.spec);
    // Runs after parsing, on top of what the text has set.
    if (c.edit) c.edit(spec);
    cr::EdgeUnitSpec want;
    c.want(want);
    EXPECT_EQ(ConvEdgeUnitSpecToCR(&spec), want) << c.name;
  }
  // Null differs from the empty spec of the first case: here even replicas stays at the struct's
  // default.
  EXPECT_EQ(ConvEdgeUnitSpecToCR<Spec>(nullptr), cr::EdgeUnitSpec{});
}

TYPED_TEST(ConversionTest, ResourceToMessage) {
  EXPECT_FALSE(ConvEdgeUnitToProto<TypeParam>(nullptr));

  cr::EdgeUnit unit;
  unit.metadata.name = "eu1";
  unit.metadata.creation_timestamp = kube::Time::FromSeconds(1700000000);
  unit.spec.cluster_ref = "c1";
  unit.spec.kubeedge_version = "v1.12.1";
  unit.spec.manage_type = "external";
  // 4294967298 is 2^32 + 2, so its low 32 bits are 2.
  unit.spec.replicas = 4294967298;  // narrowed to 2
  // "tcp" is not a name of the enum; it reads as 0, which the expected text shows as websocket.
  unit.spec.cloud_core_protocol = {"h", std::vector<std::string>{"quic", "tcp"}, 10000, 10001, 10002, 10003, 10004};
  unit.spec.customize_repository = cr::CustomizeRepository{"h", "r", "u", "p", "k"};
  unit.spec.resource_policy_ref = cr::ResourcePolicyRef{"small", "v"};
  unit.status.phase = "Running";
  unit.status.total_nodes = 3;
  unit.status.available_pods = 2;
  unit.status.addons["edgemesh"] = {true, "1.2.0"};
  // Each condition leaves a different time unset, so both fields are checked with a real value and
  // with the year 1 one. "Maybe" is undefined and reads as 0, shown below as True.
  unit.status.conditions = {{"False", kube::Time::FromSeconds(20), {}, "boom", "cloudcore"},
                            {"Maybe", {}, kube::Time::FromSeconds(30), "", "agent"}};
  auto got = ConvEdgeUnitToProto<TypeParam>(&unit);
  // Fatal, since the comparison below dereferences the optional.
  ASSERT_TRUE(got);
  // kubeedgeMqttEnable is true although the resource above never sets it: absent reads as enabled.
  auto want = ParseText<TypeParam>(R"(
      metadata { name: "eu1" uid: "" creationTimestamp { timestamp: 1700000000 } }
      spec { clusterRef: "c1" kubeedgeVersion: "v1.12.1" manageType: external replicas: 2 kubeedgeMqttEnable: true
             cloudCoreProtocol { cloudcoreHost: "h" protocolTypes: [quic, websocket] websocketPort: 10000
                                 quicPort: 10001 httpServerPort: 10002 cloudStreamPort: 10003 tunnelPort: 10004 }
             customizeRepository { helmRepo: "h" registry: "r" username: "u" password: "p" kubeedgeImageRepository: "k" }
             resourcePolicyRef { name: "small" version: "v" } }
      status { phase: Running totalNodes: 3 availablePods: 2 addons { key: "edgemesh" value { exists: true version: "1.2.0" } }
               conditions { status: False lastHeartbeatTime: 20 lastTransitionTime: -62135596800 reason: "boom" message: "cloudcore" }
               conditions { status: True lastHeartbeatTime: -62135596800 lastTransitionTime: 30 message: "agent" } })");
  // Comparing text makes a failure print both messages in full.
  EXPECT_EQ(got->DebugString(), want.DebugString());

  // Written by another client: no mqtt field, unknown texts, no optional parts.
  cr::EdgeUnit bare;
  bare.spec.manage_type = "other";
  bare.status.phase = "Gone";
  auto read = ConvEdgeUnitToProto<TypeParam>(&bare);
  EXPECT_TRUE(read->spec().kubeedgemqttenable());
  EXPECT_EQ(read->spec().managetype(), 0);
  EXPECT_EQ(read->status().phase(), 0);
  // The cloud-core block is there although the resource never filled it, while the two optional
  // parts stay absent.
  EXPECT_TRUE(read->spec().has_cloudcoreprotocol());
  EXPECT_FALSE(read->spec().has_customizerepository());
  EXPECT_FALSE(read->spec().has_resourcepolicyref());
  EXPECT_TRUE(read->has_status());
}

TYPED_TEST(ConversionTest, RoundTripKeepsWhatTheResourceStores) {
  // The input avoids values that change on the way: replicas is above 0, the protocol is a defined
  // name, and the cloud-core block is present because reading creates it anyway. The explicit
  // false checks that it doesn't come back as the default true.
  auto spec = ParseText<std::remove_cvref_t<decltype(TypeParam().spec())>>(
      R"(clusterRef: "c1" kubeedgeVersion: "v1.9.10" replicas: 2 kubeedgeMqttEnable: false
         customizeRepository { registry: "r" vornImageRepository: "v" } cloudCoreProtocol { protocolTypes: [quic] })");
  cr::EdgeUnit unit;
  unit.spec = ConvEdgeUnitSpecToCR(&spec);
  // auto copies the spec out before the temporary optional that holds the message is destroyed.
  auto back = ConvEdgeUnitToProto<TypeParam>(&unit)->spec();
  spec.mutable_customizerepository()->clear_vornimagerepository();  // the resource has no place for it
  EXPECT_EQ(back.DebugString(), spec.DebugString());
}

}  // namespace
}  // namespace vorn::portune::biz::edgeunit
