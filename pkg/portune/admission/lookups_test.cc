/*
 * Runs both lookups against sandbox servers, so that real client errors and a real informer cache
 * stand behind the answers. The container-management server is started on the URL of the sandbox
 * API server, and the informer is filled from units created there through the product's clients.
 * Each test starts its own servers and shares no state with the other.
 */
#include "pkg/portune/admission/lookups.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/integration/kube/management_cluster.h"
#include "pkg/integration/quarn/client.h"
#include "sandbox/crds/register.h"
#include "sandbox/kube/api_server.h"
#include "sandbox/quarn/server.h"

namespace vorn::portune::admission {
namespace {

namespace kube = kubeclient;

TEST(QuarnClusterLookup, KnownUnknownAndFailedLookups) {
  auto k = sandbox::kube::ApiServer::Start({.member_clusters = {"alpha"}});
  ASSERT_TRUE(k.ok()) << k.status();
  auto api = std::move(*k);
  auto q = sandbox::quarn::Server::Start({.kube_url = api->URL()});
  ASSERT_TRUE(q.ok()) << q.status();
  auto quarn = std::move(*q);
  ::quarn::io::api::clusters::v1alpha1::Cluster c;
  c.mutable_metadata()->set_name("alpha");
  quarn->Clusters().Put(c);
  auto client = integration::quarn::Init(quarn->Address(), std::chrono::seconds(30));
  ASSERT_TRUE(client.ok());
  QuarnClusterLookup lookup(client->cluster_client);

  EXPECT_TRUE(lookup.GetCluster("alpha").ok());
  // Only alpha was put in the server, so gamma gives the server's own NotFound.
  absl::Status missing = lookup.GetCluster("gamma");
  EXPECT_EQ(missing.code(), absl::StatusCode::kNotFound);
  EXPECT_THAT(std::string(missing.message()), ::testing::StartsWith("rpc error: code = NotFound desc = "));
  // The failure is injected for a cluster that has just been found, so Unavailable can come only
  // from the call itself and must not be read as a missing cluster.
  quarn->Journal().Inject({.method = "Cluster/GetCluster", .code = grpc::StatusCode::UNAVAILABLE, .message = "down"});
  absl::Status down = lookup.GetCluster("alpha");
  EXPECT_EQ(down.code(), absl::StatusCode::kUnavailable);
  EXPECT_EQ(down.message(), "rpc error: code = Unavailable desc = down");
}

TEST(InformerEdgeUnitByCluster, NamesTheClaimingUnit) {
  auto k = sandbox::kube::ApiServer::Start({});
  ASSERT_TRUE(k.ok()) << k.status();
  auto api = std::move(*k);
  sandbox::crds::RegisterProductResources(*api);
  kube::Config cfg;
  cfg.host = api->URL();
  std::stop_source stop;
  auto crds = integration::kube::NewCRDClients(cfg, stop.get_token());
  ASSERT_TRUE(crds.ok()) << crds.status();
  // beta is claimed twice on purpose and gamma by none: one unit, several and none are the three
  // answers checked below.
  for (auto [name, cluster] : {std::pair{"north", "alpha"}, {"south", "beta"}, {"south-2", "beta"}}) {
    integration::kube::EdgeUnit u;
    u.metadata.name = name;
    u.spec.cluster_ref = cluster;
    ASSERT_TRUE(crds->crdcli->CoreV1beta1().EdgeUnits().Create({}, u).ok());
  }
  // A fresh factory, so the units are in its first list.
  auto factory = std::make_shared<::vorn::api::crds::informers::SharedInformerFactory>(crds->crdcli, integration::kube::kInformerResyncTime);
  // The informer is asked for before Start so that the factory has it to run; reading before the
  // sync is done could miss units.
  factory->Core().V1beta1().EdgeUnits().Informer();
  factory->Start(stop.get_token());
  factory->WaitForCacheSync(stop.get_token());
  InformerEdgeUnitByCluster units(std::make_shared<integration::kube::EdgeUnitInformer>(factory));

  auto alpha = units.GetByCluster("alpha");
  ASSERT_TRUE(alpha.ok());
  EXPECT_EQ(*alpha, std::optional<std::string>("north"));
  auto free = units.GetByCluster("gamma");
  ASSERT_TRUE(free.ok());
  EXPECT_FALSE(free->has_value());
  auto twice = units.GetByCluster("beta");
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.status().message(), "the cluster beta can be referenced by only one edgeunit");
  stop.request_stop();
}

}  // namespace
}  // namespace vorn::portune::admission
