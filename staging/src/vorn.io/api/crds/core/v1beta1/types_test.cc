/*
 * Pins how the v1beta1 EdgeUnit is written, read, copied and registered. FilledUnit supplies the
 * object that the round-trip and the copy tests share, so a change to it must be matched in the
 * literal text expected there. Other tests cover the edges: an empty object, unknown keys, null
 * against false, values of the wrong kind, and lists whose items were never set.
 */
#include "staging/src/vorn.io/api/crds/core/v1beta1/types.h"

#include <gtest/gtest.h>

#include "pkg/utils/deepcopy/deepcopy.h"
#include "staging/src/vorn.io/api/crds/core/v1beta1/register.h"

namespace vorn::api::crds::core::v1beta1 {
namespace {

using kube::Decode;
using kube::Encode;

// Three unset optionals show as null because they are listed with Always, whereas
// customizeRepository is listed with OmitEmpty and vanishes. The status shrinks to {} since all of
// its fields are dropped when empty.
TEST(EdgeUnitJson, EmptyObjectWritesTheKeySetOfTheKind) {
  EXPECT_EQ(Encode(EdgeUnit{}),
            R"({"metadata":{"creationTimestamp":null},"spec":{"clusterRef":"","kubeedgeVersion":"","manageType":"",)"
            R"("replicas":0,"cloudCoreProtocol":{"cloudcoreHost":"","protocolTypes":null},"kubeedgeMqttEnable":null,)"
            R"("deleteNamespace":false,"resourcePolicyRef":null},"status":{}})");
}

// Some fields stay empty on purpose, among them the registry user name, the QUIC port and the
// condition's reason, so that one object shows both written and dropped keys. The copy test
// changes the repository, the first condition and the "edgemesh" addon, so these must stay filled.
EdgeUnit FilledUnit() {
  EdgeUnit u;
  u.type_meta = {"EdgeUnit", "core.vorn.io/v1beta1"};
  u.metadata.name = "eu1";
  u.metadata.finalizers = {std::string(kEdgeUnitControllerFinalizer)};
  u.metadata.annotations = {{std::string(kEdgeUnitForceDeleteAnnotation), ""}};
  u.spec.cluster_ref = "c1";
  u.spec.kubeedge_version = "v1.15.1";
  u.spec.manage_type = std::string(kManageTypeInternal);
  u.spec.replicas = 2;
  u.spec.customize_repository = CustomizeRepository{"repo", "reg.io", "", "", "reg.io/kubeedge"};
  u.spec.description = "edge";
  u.spec.cloud_core_protocol.cloudcore_host = "10.0.0.1,10.0.0.2";
  u.spec.cloud_core_protocol.protocol_types = std::vector<CloudcoreProtocolType>{"websocket", "quic"};
  u.spec.cloud_core_protocol.websocket_port = 30000;
  u.spec.cloud_core_protocol.tunnel_port = 30004;
  // A set false, which has to be written as false and not as null.
  u.spec.kubeedge_mqtt_enable = false;
  u.spec.delete_namespace = true;
  u.spec.resource_policy_ref = ResourcePolicyRef{"small", "core.vorn.io/v1alpha1"};
  u.status.phase = std::string(kEdgeUnitRunning);
  EdgeUnitCondition c;
  c.status = "True";
  // 1700000000 seconds after the epoch is 2023-11-14T22:13:20Z, the text expected below. The
  // heartbeat time stays unset and is written as null.
  c.last_transition_time = kube::Time::FromSeconds(1700000000);
  c.message = "cloudcore installed";
  u.status.conditions = {c};
  u.status.total_nodes = 3;
  u.status.available_pods = 1;
  // A std::map, so the addons are written in key order whatever the order here.
  u.status.addons = {{"edgemesh", {true, "1.0.0"}}, {"veyra-agent", {false, ""}}};
  return u;
}

TEST(EdgeUnitJson, FilledObjectKeepsFieldOrderAndRoundTrips) {
  EdgeUnit u = FilledUnit();
  std::string text = Encode(u);
  EXPECT_EQ(text,
            R"({"kind":"EdgeUnit","apiVersion":"core.vorn.io/v1beta1","metadata":{"name":"eu1","creationTimestamp":null,)"
            R"("annotations":{"vorn.io/edgeunit-force-delete":""},"finalizers":["vorn.io/edgeunit-controller"]},)"
            R"("spec":{"clusterRef":"c1","kubeedgeVersion":"v1.15.1","manageType":"internal","replicas":2,)"
            R"("customizeRepository":{"helmRepo":"repo","registry":"reg.io","kubeedgeImageRepository":"reg.io/kubeedge"},)"
            R"("description":"edge","cloudCoreProtocol":{"cloudcoreHost":"10.0.0.1,10.0.0.2",)"
            R"("protocolTypes":["websocket","quic"],"websocketPort":30000,"tunnelPort":30004},)"
            R"("kubeedgeMqttEnable":false,"deleteNamespace":true,)"
            R"("resourcePolicyRef":{"name":"small","version":"core.vorn.io/v1alpha1"}},)"
            R"("status":{"phase":"Running","conditions":[{"status":"True","lastHeartbeatTime":null,)"
            R"("lastTransitionTime":"2023-11-14T22:13:20Z","message":"cloudcore installed"}],"totalNodes":3,)"
            R"("availablePods":1,"addons":{"edgemesh":{"exists":true,"version":"1.0.0"},)"
            R"("veyra-agent":{"exists":false,"version":""}}}})");
  // Keys dropped from the text must come back as the members' default values, or the comparison
  // fails.
  auto back = Decode<EdgeUnit>(std::string_view(text));
  ASSERT_TRUE(back.ok()) << back.status();
  EXPECT_EQ(*back, u);
}

// Unknown keys are tried at several depths: in the metadata, the spec, the status and at the top
// level.
TEST(EdgeUnitJson, ReadingToleratesUnknownKeysAndKeepsAPresentFalse) {
  auto u = Decode<EdgeUnit>(std::string_view(
      R"({"apiVersion":"core.vorn.io/v1beta1","kind":"EdgeUnit",)"
      R"("metadata":{"name":"eu1","managedFields":[{"manager":"m","time":"2024-01-02T03:04:05+08:00"}],"x":1},)"
      R"("spec":{"clusterRef":"c1","futureField":{"a":1},"kubeedgeMqttEnable":false},"status":{"phase":"Pending","y":2},"z":[]})"));
  ASSERT_TRUE(u.ok()) << u.status();
  EXPECT_EQ(u->spec.cluster_ref, "c1");
  // Compared with an engaged optional: a present false must not turn into "absent", which for this
  // field means true.
  EXPECT_EQ(u->spec.kubeedge_mqtt_enable, std::optional<bool>(false));
  EXPECT_EQ(u->status.phase, "Pending");
  // An unknown key is skipped, not carried along, so reading an object and writing it back through
  // this type loses it.
  EXPECT_EQ(Encode(u->spec).find("futureField"), std::string::npos);

  // An explicit null reads the same as a missing key.
  auto absent = Decode<EdgeUnit>(std::string_view(R"({"spec":{"kubeedgeMqttEnable":null}})"));
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->spec.kubeedge_mqtt_enable.has_value());
}

// No conversion is attempted: the string "2" is not taken as a number, nor a lone "quic" as a list
// of one, and either mistake fails the whole decode.
TEST(EdgeUnitJson, WrongValueKindsAreRefused) {
  EXPECT_FALSE(Decode<EdgeUnit>(std::string_view(R"({"spec":{"replicas":"2"}})")).ok());
  EXPECT_FALSE(Decode<EdgeUnit>(std::string_view(R"({"spec":{"cloudCoreProtocol":{"protocolTypes":"quic"}}})")).ok());
}

TEST(EdgeUnitCopy, KeepsAbsentAndEmptyApartAndSharesNothing) {
  EdgeUnit src = FilledUnit();
  // Present but empty, which is written as [] where an absent list gives null; the copy must keep
  // the two apart.
  src.spec.cloud_core_protocol.protocol_types = std::vector<CloudcoreProtocolType>{};
  const std::string before = Encode(src);
  auto copy = utils::deepcopy::Copy(&src);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(Encode(copy->spec).find(R"("protocolTypes":[])"), std::string::npos);
  copy->spec.cloud_core_protocol.protocol_types.reset();
  EXPECT_NE(Encode(copy->spec).find(R"("protocolTypes":null)"), std::string::npos);

  // Each change goes through a different kind of holder: a map, a vector, a record inside a map
  // and an optional. If the copy shared any of them with the source, the source's text would no
  // longer equal the one taken before.
  copy->metadata.annotations["x"] = "y";
  copy->status.conditions[0].message = "changed";
  copy->status.addons["edgemesh"].version = "2";
  copy->spec.customize_repository->registry = "other";
  EXPECT_EQ(Encode(src), before);
  EXPECT_EQ(utils::deepcopy::Copy<EdgeUnit>(nullptr), nullptr);
}

// Registers twice on the same scheme, since Install only forwards to AddToScheme. The second call
// must succeed too, and the kind must still be listed just once for the C++ type.
TEST(EdgeUnitScheme, RegistersTheKindAndItsList) {
  kube::Scheme s;
  ASSERT_TRUE(AddToScheme(s).ok());
  ASSERT_TRUE(Install(s).ok());
  EXPECT_TRUE(s.Recognizes({"core.vorn.io", "v1beta1", "EdgeUnit"}));
  EXPECT_TRUE(s.Recognizes({"core.vorn.io", "v1beta1", "EdgeUnitList"}));
  EXPECT_TRUE(s.Recognizes({"core.vorn.io", "v1beta1", "DeleteOptions"}));
  EXPECT_EQ(s.ObjectKinds<EdgeUnit>(), (std::vector<kube::GroupVersionKind>{{"core.vorn.io", "v1beta1", "EdgeUnit"}}));
  EXPECT_EQ(GroupVersion.String(), "core.vorn.io/v1beta1");
  EXPECT_EQ(Resource("edgeunits").String(), "edgeunits.core.vorn.io");
}

}  // namespace
}  // namespace vorn::api::crds::core::v1beta1

namespace vorn::api::crds::core::v1beta1 {
namespace {

// Items that were never set encode as null, while an empty array that was read stays an empty
// array, so a list keeps that difference when it is written again.
TEST(EdgeUnitListJson, UnsetItemsAreNullAndDecodedEmptyItemsStayEmpty) {
  EdgeUnitList never;
  EXPECT_EQ(kube::Json(never)["items"], nullptr);
  auto decoded = kube::Json::parse(R"({"metadata":{},"items":[]})").get<EdgeUnitList>();
  EXPECT_EQ(kube::Json(decoded)["items"], kube::Json::array());
  EdgeUnitList filled;
  // Adding to items that were never set must give an array of one, not null.
  filled.items.emplace_back();
  EXPECT_EQ(kube::Json(filled)["items"].size(), 1u);
}

}  // namespace
}  // namespace vorn::api::crds::core::v1beta1
