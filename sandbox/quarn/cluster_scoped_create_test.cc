// Custom resources created through the namespaced call land where their
// definition's scope puts them.
#include <gtest/gtest.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "pkg/utils/grpc/http2_transport.h"
#include "quarn.io/api/v1alpha1/quarn_apiextensions.client.h"
#include "sandbox/kube/api_server.h"
#include "sandbox/kube/seed.h"
#include "sandbox/quarn/server.h"

namespace vorn::sandbox::quarn {
namespace {

namespace ext = ::quarn::io::api::apiextensions::v1alpha1;

// The API server's member, the registered cluster record and the requests must all use this one
// name.
constexpr char kCluster[] = "edge-1";

// Builds a minimal definition. Kubernetes requires its name to be plural and group joined by a
// dot, here "tasks.batch.vorn.io" for plural "tasks", and exactly one version marked as storage.
Json Definition(const std::string& plural, const std::string& kind, const std::string& scope) {
  return Json{{"apiVersion", "apiextensions.k8s.io/v1"},
              {"kind", "CustomResourceDefinition"},
              {"metadata", {{"name", plural + ".batch.vorn.io"}}},
              {"spec",
               {{"group", "batch.vorn.io"},
                {"scope", scope},
                {"names", {{"kind", kind}, {"plural", plural}, {"listKind", kind + "List"}}},
                {"versions", {{{"name", "v1alpha1"}, {"served", true}, {"storage", true}}}}}}};
}

// Sends the same namespaced call for two kinds whose definitions differ in scope, then reads the
// namespace from the object that comes back.
TEST(ClusterScopedCreateTest, ClusterScopedKindsStayOutOfEveryNamespace) {
  auto kube = kube::ApiServer::Start({.member_clusters = {kCluster}});
  // Must be an ASSERT: the lines below dereference the result, which holds no server on failure.
  ASSERT_TRUE(kube.ok()) << kube.status();
  auto& member = (*kube)->MemberCluster(kCluster);
  ASSERT_TRUE(kube::SeedObject(member, Definition("batchedgenodes", "BatchEdgeNode", "Cluster")).ok());
  ASSERT_TRUE(kube::SeedObject(member, Definition("tasks", "Task", "Namespaced")).ok());
  auto server = Server::Start({.kube_url = (*kube)->URL()});
  ASSERT_TRUE(server.ok()) << server.status();
  ::quarn::io::api::clusters::v1alpha1::Cluster c;
  // The record carries only a name, which is what the requests refer to.
  c.mutable_metadata()->set_name(kCluster);
  (*server)->Clusters().Put(c);

  auto client = ::quarn::io::api::v1alpha1::NewApiextensionsClient(
      utils::grpc::NewHttp2Transport((*server)->Address()).value());
  struct Case {
    std::string resource, kind, want_namespace;
  };
  // The requests set no namespace, so "default" for the Task has to come from the server, while
  // the BatchEdgeNode must come back without one.
  for (const Case& t : {Case{"batchedgenodes", "BatchEdgeNode", ""}, Case{"tasks", "Task", "default"}}) {
    ext::CreateCustomResourceRequest req;
    req.set_cluster(kCluster);
    req.set_group("batch.vorn.io");
    req.set_version("v1alpha1");
    req.set_resource(t.resource);
    // For "Task" the pieces join into {"kind":"Task","metadata":{"name":"a"}}. The body has no
    // apiVersion; group and version travel in the request fields.
    req.set_data(R"({"kind":")" + t.kind + R"(","metadata":{"name":"a"}})");
    ext::CreateCustomResourceResponse resp;
    utils::grpc::ClientCall ctx;
    ASSERT_TRUE(client->CreateCustomResource(&ctx, req, &resp).ok()) << t.resource;
    auto made = kubeclient::ParseJson(resp.data());
    ASSERT_TRUE(made.ok());
    // An absent namespace reads as "", so the cluster-scoped case passes when the key is missing.
    EXPECT_EQ((*made)["metadata"].value("namespace", ""), t.want_namespace) << t.resource;
  }
}

}  // namespace
}  // namespace vorn::sandbox::quarn
