/*
 * Pins down the JSON form of the batch kinds and their decoding through a scheme. The encoding
 * tests compare whole strings, so key order and omitted fields count as much as the values. The
 * scheme test registers the kinds first and then decodes objects whose C++ type is known only from
 * their apiVersion and kind.
 */
#include "staging/src/vorn.io/api/crds/batch/v1alpha1/types.h"

#include <gtest/gtest.h>

#include "staging/src/vorn.io/api/crds/batch/v1alpha1/register.h"

namespace vorn::api::crds::batch::v1alpha1 {
namespace {

using kube::Decode;
using kube::Encode;

TEST(BatchEdgeNodeJson, OnlyTheNamePrefixIsAlwaysWritten) {
  BatchEdgeNode b;
  b.type_meta = {"BatchEdgeNode", GroupVersion.String()};
  b.metadata.name = "batch1";
  b.spec.node_name_prefix = "edge-";
  // An unset creation time is written as null and the empty status as {}; neither is omitted.
  EXPECT_EQ(Encode(b), R"({"kind":"BatchEdgeNode","apiVersion":"batch.vorn.io/v1alpha1",)"
                       R"("metadata":{"name":"batch1","creationTimestamp":null},"spec":{"nodeNamePrefix":"edge-"},"status":{}})");
  EXPECT_EQ(Encode(BatchEdgeNode{}.spec), R"({"nodeNamePrefix":""})");
  b.spec.node_labels = {{"zone", "a"}};
  b.spec.driver_type = std::string(kDriverTypeSystemd);
  b.spec.transport_protocol = std::string(kTransportProtocolQuic);
  b.spec.cloud_core_host_ip = "10.0.0.1";
  // The encoded text lives until the end of this statement, so the view stays valid throughout the
  // Decode call.
  auto back = Decode<BatchEdgeNode>(std::string_view(Encode(b)));
  ASSERT_TRUE(back.ok()) << back.status();
  EXPECT_EQ(*back, b);
}

TEST(SingleJoinConfigJson, EmptySpecIsAnEmptyObject) {
  // No kind or apiVersion appears, because type_meta was left empty.
  EXPECT_EQ(Encode(SingleJoinConfig{}), R"({"metadata":{"creationTimestamp":null},"spec":{},"status":{}})");
  SingleJoinConfig c;
  c.spec.image_repository = "reg.io/edge";
  c.spec.cgroup_driver = std::string(kDriverTypeCgroupfs);
  c.spec.hub_protocol = std::string(kTransportProtocolWebsocket);
  EXPECT_EQ(Encode(c.spec), R"({"imageRepository":"reg.io/edge","cgroupDriver":"cgroupfs","hubProtocol":"websocket"})");
}

TEST(BatchScheme, DecodesWatchEventObjectsToTheirKinds) {
  kube::Scheme s;
  ASSERT_TRUE(AddToScheme(s).ok());
  auto event = kube::Json::parse(R"({"type":"ADDED","object":{"apiVersion":"batch.vorn.io/v1alpha1",)"
                                 R"("kind":"SingleJoinConfig","metadata":{"name":"j1"},"spec":{"desc":"d"}}})");
  // Only the inner object is passed on; the event's own "type" is not part of it.
  auto obj = s.Decode(event["object"]);
  ASSERT_TRUE(obj.ok()) << obj.status();
  // A fatal check, since the next line dereferences the pointer.
  ASSERT_NE(obj->As<SingleJoinConfig>(), nullptr);
  EXPECT_EQ(obj->As<SingleJoinConfig>()->spec.desc, "d");
  EXPECT_EQ(obj->kind, SingleJoinConfigGVK);

  // An object without metadata or status decodes as well.
  obj = s.Decode(kube::Json::parse(R"({"apiVersion":"batch.vorn.io/v1alpha1","kind":"BatchEdgeNode","spec":{}})"));
  ASSERT_TRUE(obj.ok()) << obj.status();
  EXPECT_NE(obj->As<BatchEdgeNode>(), nullptr);
  EXPECT_EQ(obj->kind, BatchNodeGVK);
  EXPECT_EQ(BatchNodeGVR.String(), "batch.vorn.io/v1alpha1, Resource=batchedgenodes");
  EXPECT_EQ(SingleJoinConfigGVR.resource, "singlejoinconfigs");
}

}  // namespace
}  // namespace vorn::api::crds::batch::v1alpha1
