// A Service created through the core API: both edge labels, no managed
// fields, nothing the Service type does not define.
#include "pkg/portune/biz/clusterresource/kube_service.h"

#include <gtest/gtest.h>

namespace vorn::portune::biz::clusterresource {
namespace {

TEST(KubeServiceTest, EdgeServiceCarriesBothLabelsAndNoManagedFields) {
  // The body plants what has to go or change: unknown keys at the top level and inside a port, a
  // managedFields entry, and a vorn.io/app label already holding "web", so overwriting is tested
  // and not just adding.
  const std::string body = R"({"apiVersion":"v1","kind":"Service","extra":1,
    "metadata":{"name":"web","namespace":"default","labels":{"vorn.io/app":"web","tier":"front"},
                "managedFields":[{"manager":"kubectl"}]},
    "spec":{"selector":{"app":"web"},"ports":[{"name":"http","port":80,"targetPort":"http"},{"port":81,"unknown":2}],
            "type":"NodePort","sessionAffinityConfig":{"clientIP":{"timeoutSeconds":30}}}})";
  auto out = EdgeServiceJSON(body);
  ASSERT_TRUE(out.ok()) << out.status();
  auto j = kube::ParseJson(*out);
  ASSERT_TRUE(j.ok());
  // Comparing the whole label object also proves that tier is kept and that no further label
  // appears.
  EXPECT_EQ((*j)["metadata"]["labels"],
            kube::Json::parse(R"({"service.edgemesh.kubeedge.io/service-proxy-name":"","tier":"front","vorn.io/app":""})"));
  EXPECT_FALSE((*j)["metadata"].contains("managedFields"));
  EXPECT_FALSE(j->contains("extra"));
  EXPECT_EQ((*j)["kind"], "Service");
  // The second port loses its unknown key and gains targetPort 0, the struct's initial value.
  EXPECT_EQ((*j)["spec"]["ports"], kube::Json::parse(R"([{"name":"http","port":80,"targetPort":"http"},
                                                           {"port":81,"targetPort":0}])"));
  EXPECT_EQ((*j)["spec"]["type"], "NodePort");
  EXPECT_EQ((*j)["spec"]["sessionAffinityConfig"]["clientIP"]["timeoutSeconds"], 30);
}

TEST(KubeServiceTest, BodiesThatAreNoServiceAreInvalidArgument) {
  // Two bodies fail at the top level; the other two are objects with a wrong type further down,
  // which must be an error and not be dropped like an unknown key.
  for (const char* body : {"not json", "[1]", R"({"metadata":{"labels":[]}})", R"({"spec":{"ports":{}}})"}) {
    auto out = EdgeServiceJSON(body);
    EXPECT_EQ(out.status().code(), absl::StatusCode::kInvalidArgument) << body;
    EXPECT_FALSE(out.status().message().empty()) << body;
  }
}

}  // namespace
}  // namespace vorn::portune::biz::clusterresource
