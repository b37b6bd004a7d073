#include "pkg/portune/biz/batchnode/batchnode_resource.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vorn::portune::biz::batchnode {
namespace {

namespace v1 = ::vorn::io::api::batch::v1alpha1;
namespace v2 = ::vorn::io::api::batch::v1alpha2::batchnode;

// The document's text after "spec", for comparing member order and omissions.
std::string SpecAndStatus(const std::string& json) { return json.substr(json.find(R"("spec":)")); }

TEST(BatchNodeResourceTest, SpecMembersInOrderWithTheirOmissions) {
  struct Case {
    std::string name;
    std::function<void(v2::BatchNodeSpec&)> fill;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"empty spec: the prefix and both enumerations stay",
       [](v2::BatchNodeSpec&) {},
       R"("spec":{"nodeNamePrefix":"","driverType":"cgroupfs","transportProtocol":"websocket"},"status":{}})"},
      {"every member, labels by key",
       [](v2::BatchNodeSpec& s) {
         s.set_desc("d");
         (*s.mutable_nodelabels())["zone"] = "b";
         (*s.mutable_nodelabels())["app"] = "a";
         s.set_nodenameprefix("edge");
         s.set_edgerepo("reg.example/ke");
         s.set_socketaddress("unix:///run/containerd.sock");
         s.set_drivertype(v2::systemd);
         s.set_transportprotocol(v2::quic);
         s.set_cloudcorehostip("10.0.0.9");
       },
       R"("spec":{"desc":"d","nodeLabels":{"app":"a","zone":"b"},"nodeNamePrefix":"edge","edgeRepo":"reg.example/ke",)"
       R"("socketAddress":"unix:///run/containerd.sock","driverType":"systemd","transportProtocol":"quic",)"
       R"("cloudCoreHostIP":"10.0.0.9"},"status":{}})"},
      {"numbers without a name: systemd and websocket",
       [](v2::BatchNodeSpec& s) {
         s.set_drivertype(static_cast<v2::BatchNodeDriverType>(7));
         s.set_transportprotocol(static_cast<v2::BatchNodeTransportProtocolType>(7));
       },
       R"("spec":{"nodeNamePrefix":"","driverType":"systemd","transportProtocol":"websocket"},"status":{}})"},
      {"markup escaped", [](v2::BatchNodeSpec& s) { s.set_desc("<a&b>"); },
       R"("spec":{"desc":"\u003ca\u0026b\u003e","nodeNamePrefix":"","driverType":"cgroupfs",)"
       R"("transportProtocol":"websocket"},"status":{}})"},
  };
  for (const Case& c : cases) {
    v2::BatchNodeSpec spec;
    c.fill(spec);
    EXPECT_EQ(SpecAndStatus(V1alpha2ToJSON(nullptr, spec)), c.want) << c.name;
    v1::BatchNodeSpec spec1;
    ASSERT_TRUE(spec1.ParseFromString(spec.SerializeAsString()));
    EXPECT_EQ(SpecAndStatus(V1alpha1ToJSON(nullptr, spec1)), c.want) << c.name << " (v1alpha1)";
  }
}

TEST(BatchNodeResourceTest, TypeFieldsAndMetadataLead) {
  common::ObjectMeta meta;
  meta.set_name("batch-a");
  meta.set_cluster("dropped");
  (*meta.mutable_labels())["k"] = "v";
  const std::string json = V1alpha1ToJSON(&meta, v1::BatchNodeSpec());
  EXPECT_EQ(json.rfind(R"({"kind":"BatchEdgeNode","apiVersion":"batch.vorn.io/v1alpha1","metadata":{"name":"batch-a",)", 0),
            0u)
      << json;
  EXPECT_NE(json.find(R"("labels":{"k":"v"})"), std::string::npos) << json;
  EXPECT_EQ(json.find("dropped"), std::string::npos) << json;
}

TEST(BatchNodeResourceTest, ReadsTheStoredObjectBack) {
  const std::string stored =
      R"({"kind":"BatchEdgeNode","apiVersion":"batch.vorn.io/v1alpha1",)"
      R"("metadata":{"name":"batch-a","uid":"u-1","resourceVersion":"7","creationTimestamp":"2025-03-01T08:00:00+08:00"},)"
      R"("spec":{"nodeNamePrefix":"edge","nodeLabels":{"a":"1"},"driverType":"systemd","transportProtocol":"quic",)"
      R"("futureMember":{"x":1}},"status":{"phase":"x"}})";
  auto node = V1alpha2FromJSON(stored);
  ASSERT_TRUE(node.ok()) << node.status();
  EXPECT_EQ(node->metadata().name(), "batch-a");
  EXPECT_EQ(node->metadata().uid(), "u-1");
  EXPECT_EQ(node->metadata().creationtimestamp().timestamp(), 1740787200);
  EXPECT_EQ(node->spec().drivertype(), v2::systemd);
  EXPECT_EQ(node->spec().transportprotocol(), v2::quic);
  EXPECT_EQ(node->spec().nodelabels().at("a"), "1");
  EXPECT_EQ(node->kind(), "BatchEdgeNode");
  auto v1node = V1alpha1FromJSON(stored);
  ASSERT_TRUE(v1node.ok()) << v1node.status();
  EXPECT_EQ(v1node->spec().transportprotocol(), v1::quic);

  // What was written reads back to the same spec, once the cluster stamped
  // its creation time.
  common::ObjectMeta stamped;
  stamped.set_name("batch-a");
  stamped.mutable_creationtimestamp()->set_timestamp(1740787200);
  v2::BatchNodeSpec spec;
  spec.set_nodenameprefix("edge");
  spec.set_drivertype(v2::systemd);
  spec.set_transportprotocol(v2::quic);
  (*spec.mutable_nodelabels())["a"] = "1";
  auto round = V1alpha2FromJSON(V1alpha2ToJSON(&stamped, spec));
  ASSERT_TRUE(round.ok()) << round.status();
  EXPECT_EQ(round->spec().SerializeAsString(), spec.SerializeAsString());

  // The cluster's managed fields carry RFC 3339 times, which the message's
  // metadata cannot read: they never fail a read.
  const std::string managed =
      R"({"metadata":{"name":"b","managedFields":[{"manager":"kubectl","operation":"Update",)"
      R"("time":"2025-03-01T00:00:00Z","fieldsType":"FieldsV1","fieldsV1":{"f:spec":{}}}]},"spec":{}})";
  auto with_managed = V1alpha1FromJSON(managed);
  ASSERT_TRUE(with_managed.ok()) << with_managed.status();
  EXPECT_EQ(with_managed->metadata().name(), "b");
  EXPECT_EQ(with_managed->metadata().managedfields_size(), 0);
  common::ObjectMeta sent = stamped;
  sent.add_managedfields()->mutable_time()->set_seconds(1740787200);
  EXPECT_TRUE(V1alpha2FromJSON(V1alpha2ToJSON(&sent, spec)).ok());

  for (const char* bad : {"{", R"({"spec":{"driverType":"btrfs"}})", R"({"spec":[]})"}) {
    EXPECT_FALSE(V1alpha2FromJSON(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace vorn::portune::biz::batchnode
