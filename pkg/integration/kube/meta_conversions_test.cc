/*
 * Tests the metadata and selector conversions by sending values one way and back. Besides the
 * copied values, the checks look at field presence: what is dropped, what stays unset and what
 * comes back set but empty. They also pin down the edge cases of null input, times with fractions
 * of a second and operators outside the table.
 */
#include "pkg/integration/kube/meta_conversions.h"

#include <gtest/gtest.h>

#include "pkg/kubeclient/machinery/time.h"

namespace vorn::integration::kube {
namespace {

TEST(MetaConversionsTest, ObjectMetaBothWays) {
  EXPECT_EQ(ToKubeMetadata(nullptr), kubeclient::ObjectMeta{});
  EXPECT_FALSE(ToProtoMetadata(nullptr));

  common::ObjectMeta m;
  m.set_name("n");
  m.set_namespace_("ns");
  // Cluster and self link are set only to show that they are lost: both are absent after the trip
  // to Kubernetes and back.
  m.set_cluster("c1");
  m.set_selflink("/self");
  m.mutable_creationtimestamp()->set_timestamp(1700000000);
  (*m.mutable_labels())["a"] = "b";
  auto* owner = m.add_ownerreferences();
  owner->set_kind("Deployment");
  owner->set_controller(true);
  auto* mf = m.add_managedfields();
  mf->set_manager("kubectl");
  mf->mutable_time()->set_seconds(1700000001);
  // The 5 ns vanish in the RFC 3339 text, so the entry that comes back has seconds but no nanos.
  mf->mutable_time()->set_nanos(5);
  mf->mutable_fieldsv1()->set_raw(R"({"f:metadata":{}})");

  const kubeclient::ObjectMeta k = ToKubeMetadata(&m);
  EXPECT_EQ(k.name, "n");
  EXPECT_EQ(k.self_link, "");
  EXPECT_EQ(kubeclient::FormatRfc3339(*k.creation_timestamp.value), "2023-11-14T22:13:20Z");
  EXPECT_TRUE(k.deletion_timestamp.IsZero());
  EXPECT_EQ(k.owner_references.size(), 1u);
  EXPECT_EQ(k.owner_references[0].controller, true);
  // The owner was given only a kind and a controller flag; the flag that was not set must be
  // nullopt, not false.
  EXPECT_EQ(k.owner_references[0].block_owner_deletion, std::nullopt);
  EXPECT_EQ(k.managed_fields[0]["time"], "2023-11-14T22:13:21Z");

  const common::ObjectMeta back = *ToProtoMetadata(&k);
  EXPECT_FALSE(back.has_cluster());
  EXPECT_FALSE(back.has_selflink());
  EXPECT_EQ(back.creationtimestamp().timestamp(), 1700000000);
  EXPECT_EQ(back.managedfields(0).time().seconds(), 1700000001);
  EXPECT_FALSE(back.managedfields(0).time().has_nanos());
  EXPECT_EQ(back.managedfields(0).fieldsv1().raw(), R"({"f:metadata":{}})");
  EXPECT_EQ(back.ownerreferences(0).kind(), "Deployment");
  // The owner had no name at first. The way back sets the field regardless, so it is now present
  // and empty.
  EXPECT_TRUE(back.ownerreferences(0).has_name());
}

TEST(MetaConversionsTest, KubernetesDefaults) {
  kubeclient::ObjectMeta k;
  // 999 ms past the second: the conversion cuts to 1700000000 and does not round up to 1700000001.
  k.creation_timestamp.value = kubeclient::TimePoint(std::chrono::milliseconds(1700000000999));
  const common::ObjectMeta m = *ToProtoMetadata(&k);
  EXPECT_TRUE(m.has_name());
  EXPECT_EQ(m.name(), "");
  // An empty namespace and a zero generation are left unset, unlike the empty name just above.
  EXPECT_FALSE(m.has_namespace_());
  EXPECT_FALSE(m.has_generation());
  EXPECT_EQ(m.creationtimestamp().timestamp(), 1700000000);
  kubeclient::ObjectMeta unset;
  EXPECT_EQ(ToProtoMetadata(&unset)->creationtimestamp().timestamp(), -62135596800);
}

TEST(MetaConversionsTest, LabelSelectors) {
  EXPECT_FALSE(ToKubeLabelSelector(nullptr));
  EXPECT_FALSE(ToProtoLabelSelector(nullptr));
  common::LabelSelector s;
  (*s.mutable_matchlabels())["app"] = "web";
  auto* r = s.add_matchexpressions();
  r->set_key("k");
  r->set_operator_(common::NotIn);
  r->add_values("v");
  // The number 7 matches no case of the operator switch, so operator_ keeps its empty default.
  s.add_matchexpressions()->set_operator_(static_cast<common::LabelSelectorOperator>(7));
  const kubeclient::LabelSelector k = *ToKubeLabelSelector(&s);
  EXPECT_EQ(k.match_labels.at("app"), "web");
  EXPECT_EQ(k.match_expressions[0].operator_, "NotIn");
  EXPECT_EQ(k.match_expressions[1].operator_, "");

  kubeclient::LabelSelector other = k;
  // The lower-case text is not the name of an operator, so the way back yields In, while the
  // requirement keeps its value "v".
  other.match_expressions[0].operator_ = "notin";
  const common::LabelSelector back = *ToProtoLabelSelector(&other);
  EXPECT_EQ(back.matchexpressions(0).operator_(), common::In);
  EXPECT_EQ(back.matchexpressions(0).values(0), "v");

  kubeclient::LabelSelector labels_only;
  labels_only.match_labels = {{"a", "b"}};
  EXPECT_EQ(ToProtoLabelSelector(&labels_only)->matchexpressions_size(), 0);
}

}  // namespace
}  // namespace vorn::integration::kube
