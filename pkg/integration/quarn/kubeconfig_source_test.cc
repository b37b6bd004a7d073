/*
 * Runs GetClusterKubeClient against a sandbox quarn placed over a sandbox Kubernetes API server.
 * The test first writes a ConfigMap through the returned client and checks that the API server
 * recorded the request under the member cluster. It then makes the kubeconfig call fail and checks
 * the code and text that reach the caller.
 */
#include "pkg/integration/quarn/kubeconfig_source.h"

#include <gtest/gtest.h>

#include "pkg/integration/quarn/client.h"
#include "sandbox/kube/api_server.h"
#include "sandbox/quarn/server.h"

namespace vorn::integration::quarn {
namespace {

TEST(GetClusterKubeClient, ReachesTheMemberClusterThroughItsKubeconfig) {
  auto k = sandbox::kube::ApiServer::Start({.member_clusters = {"member-1"}});
  ASSERT_TRUE(k.ok()) << k.status();
  auto api = std::move(*k);
  auto q = sandbox::quarn::Server::Start({.kube_url = api->URL()});
  ASSERT_TRUE(q.ok()) << q.status();
  auto server = std::move(*q);
  ::quarn::io::api::clusters::v1alpha1::Cluster c;
  c.mutable_metadata()->set_name("member-1");
  // quarn must know the cluster under the same name the API server was started with.
  server->Clusters().Put(c);
  auto client = Init(server->Address(), std::chrono::seconds(30));
  ASSERT_TRUE(client.ok());

  // Both lookups share this cache, so the failing one asks for another name: member-1 could be
  // answered without a new kubeconfig call.
  kube::MemberClusterClients clients;
  auto member = GetClusterKubeClient({}, *client->cluster_client, clients, "member-1");
  ASSERT_TRUE(member.ok()) << member.status();
  kubeclient::ConfigMap cm;
  cm.metadata.name = "probe";
  cm.metadata.namespace_ = "default";
  ASSERT_TRUE((*member)->CoreV1().ConfigMaps("default").Create(kubeclient::Context::Background(), cm).ok());
  EXPECT_EQ(api->Requests().back().cluster, "member-1");

  server->Journal().Inject({.method = "Cluster/GetClusterKubeConfig", .code = grpc::StatusCode::NOT_FOUND,
                            .message = "cluster ghost not found"});
  auto ghost = GetClusterKubeClient({}, *client->cluster_client, clients, "ghost");
  ASSERT_FALSE(ghost.ok());
  EXPECT_EQ(ghost.status().code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(ghost.status().message(),
            "get cluster kube config failed: rpc error: code = NotFound desc = cluster ghost not found");
}

}  // namespace
}  // namespace vorn::integration::quarn
