// What the controller's tests run against: the sandbox Kubernetes API (the
// management cluster and member cluster "edge-1") and the sandbox
// container-management service, both in-process on loopback; the EdgeUnit
// informer and the cache-and-patch client over them.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <grpcpp/create_channel.h>
#include <gtest/gtest.h>

#include "pkg/integration/quarn/client.h"
#include "pkg/stewel/edgeunit/client/client.h"
#include "pkg/utils/grpc/http2_transport.h"
#include "sandbox/crds/register.h"
#include "sandbox/kube/api_server.h"
#include "sandbox/kube/seed.h"
#include "sandbox/quarn/server.h"
#include "staging/src/vorn.io/api/crds/clientset/clientset.h"
#include "staging/src/vorn.io/api/crds/informers/factory.h"

namespace vorn::stewel::edgeunit::testing {

inline constexpr char kCluster[] = "edge-1";

class SandboxFixture : public ::testing::Test {
 protected:
  using EdgeUnit = ::vorn::api::crds::core::v1beta1::EdgeUnit;

  void SetUp() override {
    auto kube = sandbox::kube::ApiServer::Start({.member_clusters = {kCluster}});
    ASSERT_TRUE(kube.ok()) << kube.status();
    kube_ = std::move(*kube);
    sandbox::crds::RegisterProductResources(*kube_);
    auto server = sandbox::quarn::Server::Start({.kube_url = kube_->URL()});
    ASSERT_TRUE(server.ok()) << server.status();
    quarn_server_ = std::move(*server);
    ::quarn::io::api::clusters::v1alpha1::Cluster c;
    c.mutable_metadata()->set_name(kCluster);
    quarn_server_->Clusters().Put(c);
    quarn_ = std::make_shared<integration::quarn::Client>(integration::quarn::NewClient(
        utils::grpc::NewHttp2Transport(quarn_server_->Address()).value()));

    kubeclient::Config config;
    config.host = kube_->URL();
    auto cs = ::vorn::api::crds::clientset::Clientset::NewForConfig(config);
    ASSERT_TRUE(cs.ok()) << cs.status();
    crds_ = *cs;
    informers_ = std::make_unique<::vorn::api::crds::informers::SharedInformerFactory>(crds_, std::chrono::minutes(30));
    auto units = informers_->Core().V1beta1().EdgeUnits();
    informer_ = units.Informer();
    client_ = client::NewClient(units.Lister(), crds_->CoreV1beta1().EdgeUnits());
    informers_->Start(stop_.get_token());
    ASSERT_TRUE(informer_->WaitForCacheSync(stop_.get_token()));
  }
  void TearDown() override {
    stop_.request_stop();
    if (informers_) informers_->Shutdown();
  }

  // The cluster-scoped unit as the service would write it.
  EdgeUnit NewUnit(const std::string& name, const std::string& cluster = kCluster) {
    EdgeUnit u;
    u.metadata.name = name;
    u.spec.cluster_ref = cluster;
    u.spec.kubeedge_version = "v1.13.1";
    u.spec.manage_type = "internal";
    return u;
  }
  void Create(const EdgeUnit& u) {
    auto out = crds_->CoreV1beta1().EdgeUnits().Create({}, u);
    ASSERT_TRUE(out.ok()) << out.status();
    WaitForCache(u.metadata.name, [](const EdgeUnit* got) { return got != nullptr; });
  }
  // The unit as the API holds it now; null when it is gone.
  std::optional<EdgeUnit> Live(const std::string& name) {
    auto out = crds_->CoreV1beta1().EdgeUnits().Get({}, name);
    if (!out.ok()) return std::nullopt;
    return *out;
  }
  // Waits (real time, bounded) until the cached unit (null: absent) satisfies pred.
  bool WaitForCache(const std::string& name, const std::function<bool(const EdgeUnit*)>& pred) {
    for (int i = 0; i < 2000; ++i) {
      auto got = client_->Get({}, name);
      if (pred(got.ok() ? &*got : nullptr)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ADD_FAILURE() << "cache never reached the state for " << name;
    return false;
  }
  // Waits until the cache holds the unit at the API's resourceVersion (or its absence).
  void Settle(const std::string& name) {
    auto live = Live(name);
    WaitForCache(name, [&](const EdgeUnit* u) {
      if (!live) return u == nullptr;
      return u && u->metadata.resource_version == live->metadata.resource_version;
    });
  }

  std::unique_ptr<sandbox::kube::ApiServer> kube_;
  std::unique_ptr<sandbox::quarn::Server> quarn_server_;
  std::shared_ptr<const integration::quarn::Client> quarn_;
  std::shared_ptr<::vorn::api::crds::clientset::Clientset> crds_;
  std::unique_ptr<::vorn::api::crds::informers::SharedInformerFactory> informers_;
  std::shared_ptr<kubeclient::SharedIndexInformer> informer_;
  std::shared_ptr<client::Client> client_;
  std::stop_source stop_;
};

}  // namespace vorn::stewel::edgeunit::testing
