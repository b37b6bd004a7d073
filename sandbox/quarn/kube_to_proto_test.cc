/*
 * Checks the conversion of Kubernetes JSON into service messages and the paging arithmetic of list
 * requests, on literal inputs and without a server or cluster. The node test goes through ToQuarn,
 * so it covers the reflective fill together with the mending per kind. The enum test calls
 * FillFromKube directly and so sees the fill alone. The other tests pin the small parsers and the
 * page functions value by value.
 */
#include <gtest/gtest.h>

#include "quarn.io/api/apiextensions/v1alpha1/custom_resource_definition.pb.h"
#include "quarn.io/api/core/v1alpha1/node.pb.h"
#include "sandbox/quarn/kinds.h"
#include "sandbox/quarn/kube_to_proto.h"
#include "sandbox/quarn/list_query.h"

namespace vorn::sandbox::quarn {
namespace {

namespace core = ::quarn::io::api::core::v1alpha1;
namespace ext = ::quarn::io::api::apiextensions::v1alpha1;

// Several expected values are derived rather than copied: the cluster comes from the argument, the
// phase from the Ready condition, and the capacities from the quantity texts under
// status.capacity.
TEST(KubeToProto, NodeFieldsTimesEnumsAndMends) {
  Json node = Json::parse(R"({
    "apiVersion": "v1", "kind": "Node",
    "metadata": {"name": "edge-node-1", "uid": "u1", "creationTimestamp": "2024-03-01T10:00:00Z",
                 "labels": {"node-role.kubernetes.io/edge": ""}},
    "spec": {"podCIDR": "10.0.1.0/24", "unschedulable": true,
             "taints": [{"key": "k", "value": "v", "effect": "NoSchedule"}]},
    "status": {"addresses": [{"type": "InternalIP", "address": "192.168.0.11"}],
               "nodeInfo": {"kubeletVersion": "v1.27.6-kubeedge-v1.17.0", "architecture": "arm64"},
               "capacity": {"cpu": "4", "memory": "8Gi", "pods": "110"},
               "conditions": [{"type": "Ready", "status": "True", "reason": "KubeletReady"}]}})");
  core::Node out;
  ToQuarn(kinds::Nodes(), "edge-1", node, out);
  EXPECT_EQ(out.metadata().name(), "edge-node-1");
  EXPECT_EQ(out.metadata().cluster(), "edge-1");
  // Midnight of that day is 19783 * 86400 = 1709251200, and ten hours add 36000.
  EXPECT_EQ(out.metadata().creationtimestamp(), 1709287200);
  // at() needs the key to be present, so this shows that a label with an empty value is kept, not
  // dropped.
  EXPECT_EQ(out.metadata().labels().at("node-role.kubernetes.io/edge"), "");
  EXPECT_EQ(out.spec().podcidr(), "10.0.1.0/24");
  EXPECT_TRUE(out.spec().unschedulable());
  ASSERT_EQ(out.spec().taints_size(), 1);
  EXPECT_EQ(out.spec().taints(0).effect(), core::NoSchedule);
  ASSERT_EQ(out.status().addresses_size(), 1);
  EXPECT_EQ(out.status().addresses(0).address(), "192.168.0.11");
  EXPECT_EQ(out.status().system_info().kubelet_version(), "v1.27.6-kubeedge-v1.17.0");
  EXPECT_EQ(out.status().status().phase(), core::Ready);
  ASSERT_EQ(out.status().status().conditions_size(), 1);
  EXPECT_EQ(out.status().status().conditions(0).status(), ::quarn::io::api::types::True);
  EXPECT_EQ(out.status().roles(0), core::NodeStatus::WORKER);
  EXPECT_EQ(out.status().cpu_capacity(), 4);
  // "8Gi" is 8 * 2^30 = 8589934592 bytes, which needs the 64-bit literal.
  EXPECT_EQ(out.status().memory_capacity(), 8LL << 30);
  EXPECT_EQ(out.status().allowed_pod_number(), 110);

  // Only the condition's status changes, and the result goes into a fresh message, so the new
  // phase can come from nothing else.
  node["status"]["conditions"][0]["status"] = "False";
  core::Node not_ready;
  ToQuarn(kinds::Nodes(), "edge-1", node, not_ready);
  EXPECT_EQ(not_ready.status().status().phase(), core::Not_Ready);
}

TEST(KubeToProto, EnumNamesMatchLoosely) {
  const auto* phase = core::NodePhase_descriptor();
  EXPECT_EQ(FindEnumValue(phase, "Not Ready")->number(), core::Not_Ready);
  EXPECT_EQ(FindEnumValue(phase, "not-ready")->number(), core::Not_Ready);
  EXPECT_EQ(FindEnumValue(phase, "Bogus"), nullptr);
  ext::CustomResourceDefinition crd;
  // "Namespaced" reaches NAMESPACED by the caseless match, and shortNames and listKind reach
  // short_names and list_kind by their JSON names.
  FillFromKube(Json::parse(R"({"spec": {"group": "devices.kubeedge.io", "scope": "Namespaced",
                                        "names": {"plural": "devices", "shortNames": ["dev"], "listKind": "DeviceList"}}})"),
               crd);
  EXPECT_EQ(crd.spec().scope(), ext::CustomResourceDefinitionSpec::NAMESPACED);
  EXPECT_EQ(crd.spec().names().short_names(0), "dev");
  EXPECT_EQ(crd.spec().names().list_kind(), "DeviceList");
}

TEST(KubeToProto, QuantitiesAndTimes) {
  struct Case {
    const char* text;
    double want;
  } cases[] = {{"250m", 0.25}, {"2", 2}, {"1Ki", 1024}, {"8Gi", 8.0 * (1 << 30)}, {"1k", 1000}, {"bad", 0}};
  // The suffixes differ in base: "1Ki" is 1024 but "1k" is 1000. Unreadable text gives 0, the same
  // as a real zero.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(ParseQuantity(c.text), c.want) << c.text;
  EXPECT_EQ(ParseRfc3339("1970-01-01T00:01:00Z"), 60);
  // 01:00 at offset +01:00 is midnight UTC. The result holds 0, which is distinct from the empty
  // result for unreadable text.
  EXPECT_EQ(ParseRfc3339("1970-01-01T01:00:00+01:00"), 0);
  EXPECT_FALSE(ParseRfc3339("yesterday").has_value());
}

TEST(ListQuery, PagesAndTheirRecord) {
  struct Case {
    int32_t page, size;
    int64_t begin, end;
    int32_t rec_page, rec_size, rec_pages;
  } cases[] = {
      {-1, 2147483647, 0, 25, -1, 2147483647, 1},  // the "whole list" request
      {0, 0, 0, 25, 1, 10, 3},                     // no paging at all
      {0, 5, 0, 5, 1, 5, 5},                       // page 0: the size is a limit
      {2, 0, 10, 20, 2, 10, 3},                    // a page without size: 10
      {3, 10, 20, 25, 3, 10, 3},
      {9, 10, 25, 25, 9, 10, 3},                   // beyond the end: empty
  };
  // Bounds and record are checked separately because they can differ: page 0 with size 0 covers
  // all 25 items, yet is recorded as page 1 of 3 with size 10.
  for (const auto& c : cases) {
    // No row expects -1, so a bound that PageBounds left unset would show.
    int64_t b = -1, e = -1;
    PageBounds(25, c.page, c.size, &b, &e);
    EXPECT_EQ(b, c.begin) << c.page << "/" << c.size;
    EXPECT_EQ(e, c.end) << c.page << "/" << c.size;
    auto p = MakePagination(25, c.page, c.size);
    EXPECT_EQ(p.total(), 25);
    EXPECT_EQ(p.page(), c.rec_page);
    EXPECT_EQ(p.page_size(), c.rec_size);
    EXPECT_EQ(p.pages(), c.rec_pages);
  }
  // An empty list still counts as one page.
  EXPECT_EQ(MakePagination(0, 1, 10).pages(), 1);
  EXPECT_EQ(MakePagination(7, -1, 0).page_size(), 7);
}

}  // namespace
}  // namespace vorn::sandbox::quarn
