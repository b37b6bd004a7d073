/*
 * Pins the JSON text, the annotation rules and the registration of the v1alpha1 kinds. The JSON
 * tests compare whole encoded strings, so key order and the choice between null, "" and a missing
 * key are part of what they hold fixed. The annotation tests build their policies through one
 * helper and check only results of the public functions.
 */
#include "staging/src/vorn.io/api/crds/core/v1alpha1/types.h"

#include <gtest/gtest.h>

#include "staging/src/vorn.io/api/crds/core/v1alpha1/policy_annotations.h"
#include "staging/src/vorn.io/api/crds/core/v1alpha1/register.h"

namespace vorn::api::crds::core::v1alpha1 {
namespace {

using kube::Decode;
using kube::Encode;

// The two image fields differ on purpose in the expected text: the optional one is null, the plain
// one a record with just its repository. None of the five ports appears, as all are 0.
TEST(EdgeUnitV1alpha1Json, EmptyObjectWritesNullImageAndARecordForTheProductImage) {
  EXPECT_EQ(Encode(EdgeUnit{}.spec),
            R"({"clusterRef":"","kubeedgeVersion":"","manageType":"","replicas":0,"kubeedgeHelmRepoName":"",)"
            R"("image":null,"vornHelmRepoName":"","vornImage":{"repository":""},)"
            R"("cloudCoreProtocol":{"cloudcoreHost":"","protocolType":""},"kubeedgeMqttEnable":null})");
  EdgeUnit u;
  u.spec.image = EdgeUnitImage{"reg.io/kubeedge", "u", "p"};
  // The only port set. The other four are dropped from the text and must come back as 0 from the
  // member defaults for the comparison to hold.
  u.spec.cloud_core_protocol.quic_port = 30001;
  auto back = Decode<EdgeUnit>(std::string_view(Encode(u)));
  ASSERT_TRUE(back.ok()) << back.status();
  EXPECT_EQ(*back, u);
}

TEST(EdgeUnitResourcePolicyJson, EmptySpecWritesEveryComponentAndDropsAStatus) {
  EXPECT_EQ(Encode(EdgeUnitResourcePolicy{}),
            R"({"metadata":{"creationTimestamp":null},"spec":{)"
            R"("cloudcore":{"resources":{"requestsCPU":"","limitsCPU":"","requestsMemory":"","limitsMemory":""},"nodeLimit":0},)"
            R"("controllerManager":{"resources":{"requestsCPU":"","limitsCPU":"","requestsMemory":"","limitsMemory":""}},)"
            R"("admission":{"resources":{"requestsCPU":"","limitsCPU":"","requestsMemory":"","limitsMemory":""}}}})");
  // The input leaves out admission and most quantities and carries a status the type does not
  // know; decoding must still succeed.
  auto p = Decode<EdgeUnitResourcePolicy>(std::string_view(
      R"({"metadata":{"name":"small"},"spec":{"cloudcore":{"resources":{"requestsCPU":"200m"},"nodeLimit":100},)"
      R"("controllerManager":{"resources":{"limitsMemory":"256Mi"}}},"status":{"x":1}})"));
  ASSERT_TRUE(p.ok()) << p.status();
  EXPECT_EQ(p->spec.cloud_core.resources.requests_cpu, "200m");
  EXPECT_EQ(p->spec.cloud_core.node_limit, 100);
  EXPECT_EQ(p->spec.stewel.resources.limits_memory, "256Mi");
  // The status was not kept anywhere, so encoding the decoded policy cannot bring it back.
  EXPECT_EQ(Encode(*p).find("status"), std::string::npos);
}

EdgeUnitResourcePolicy Policy(std::string name, std::map<std::string, std::string> annotations) {
  EdgeUnitResourcePolicy p;
  p.metadata.name = std::move(name);
  p.metadata.annotations = std::move(annotations);
  return p;
}

// The input order is two, none, one, bad. Order numbers 1 and 2 come first; the missing value and
// "x1" both count as the largest and share the end, where only their equality is checked.
TEST(EdgeUnitResourcePolicyAnnotations, OrderNumbersSortMissingAndBadOnesLast) {
  std::vector<EdgeUnitResourcePolicy> ps = {Policy("two", {{"vorn.io/order-number", "2"}}), Policy("none", {}),
                                            Policy("one", {{"vorn.io/order-number", "1"}}),
                                            Policy("bad", {{"vorn.io/order-number", "x1"}})};
  SortByOrderNumber(ps);
  ASSERT_EQ(ps.size(), 4u);
  EXPECT_EQ(ps[0].metadata.name, "one");
  EXPECT_EQ(ps[1].metadata.name, "two");
  EXPECT_EQ(OrderNumber(ps[2]), OrderNumber(ps[3]));
}

// A missing "zh" leaves that text empty and keeps "en", but a value of the wrong type, such as the
// number 1, empties the whole description just as unparsable text does.
TEST(EdgeUnitResourcePolicyAnnotations, DescriptionsComeFromTheJsonAnnotation) {
  const std::string key = "edgeunit.vorn.io/resource-policy-desc";
  EXPECT_EQ(Description(Policy("a", {{key, R"({"en":"small"})"}})), (PolicyDescription{"", "small"}));
  EXPECT_EQ(Description(Policy("a", {{key, R"({"zh":"小","en":"small"})"}})), (PolicyDescription{"小", "small"}));
  EXPECT_EQ(Description(Policy("a", {{key, "not json"}})), PolicyDescription{});
  EXPECT_EQ(Description(Policy("a", {{key, R"({"en":1})"}})), PolicyDescription{});
  EXPECT_EQ(Description(Policy("a", {})), PolicyDescription{});
}

TEST(CoreV1alpha1Scheme, RegistersBothKindsWithTheirLists) {
  kube::Scheme s;
  ASSERT_TRUE(AddToScheme(s).ok());
  for (const char* kind : {"EdgeUnit", "EdgeUnitList", "EdgeUnitResourcePolicy", "EdgeUnitResourcePolicyList"}) {
    EXPECT_TRUE(s.Recognizes({"core.vorn.io", "v1alpha1", kind})) << kind;
  }
  EXPECT_EQ(GroupVersion.String(), "core.vorn.io/v1alpha1");
}

}  // namespace
}  // namespace vorn::api::crds::core::v1alpha1
