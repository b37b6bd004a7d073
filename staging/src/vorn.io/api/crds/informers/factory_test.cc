/*
 * Exercises the shared informer factory against a sandbox API server, reached through a clientset
 * built on that server's URL. Calling Informer() registers an informer, Start runs what is
 * registered, WaitForCacheSync reports the started ones by type, and a lister then reads the
 * synced cache. Objects a lister should find are therefore created before Start. The tests that
 * start informers request the stop on their token before they call Shutdown.
 */
#include "staging/src/vorn.io/api/crds/informers/factory.h"

#include <gtest/gtest.h>

#include "pkg/kubeclient/machinery/labels.h"
#include "pkg/kubeclient/machinery/status.h"
#include "sandbox/crds/register.h"
#include "sandbox/kube/api_server.h"

namespace vorn::api::crds::informers {
namespace {

namespace sb = sandbox::kube;
using std::chrono::minutes;

class ProductInformersTest : public ::testing::Test {
 protected:
  // The product resources are registered before a test makes its first client call. A failed
  // ASSERT leaves clients_ null, and gtest then skips the test body.
  void SetUp() override {
    auto s = sb::ApiServer::Start({});
    ASSERT_TRUE(s.ok()) << s.status();
    server_ = std::move(*s);
    sandbox::crds::RegisterProductResources(*server_);
    kube::Config config;
    config.host = server_->URL();
    auto cs = clientset::Clientset::NewForConfig(config);
    ASSERT_TRUE(cs.ok()) << cs.status();
    clients_ = *cs;
  }
  // A failed create returns from this helper alone; the calling test is marked failed but runs on.
  void AddUnit(const std::string& name, std::map<std::string, std::string> labels = {}) {
    ::vorn::api::crds::core::v1beta1::EdgeUnit u;
    u.metadata.name = name;
    u.metadata.labels = std::move(labels);
    ASSERT_TRUE(clients_->CoreV1beta1().EdgeUnits().Create({}, u).ok());
  }

  // Declared before clients_, so it is destroyed after the fixture's reference to the clientset is
  // dropped.
  std::unique_ptr<sb::ApiServer> server_;
  std::shared_ptr<clientset::Clientset> clients_;
};

TEST_F(ProductInformersTest, OneInformerPerKindAndVersion) {
  SharedInformerFactory f(clients_, minutes(30));
  auto a = f.Core().V1beta1().EdgeUnits().Informer();
  EXPECT_EQ(f.Core().V1beta1().EdgeUnits().Informer(), a);
  // The same kind in another version is a different C++ type, so it gets its own informer.
  EXPECT_NE(f.Core().V1alpha1().EdgeUnits().Informer(), a);
  // The lookup by resource name must lead to the informer the typed accessor made, not to a second
  // one.
  auto generic = f.ForResource({"core.vorn.io", "v1beta1", "edgeunits"});
  ASSERT_TRUE(generic.ok()) << generic.status();
  EXPECT_EQ(generic->Informer(), a);
  EXPECT_EQ(generic->resource, (kube::GroupResource{"core.vorn.io", "edgeunits"}));

  // The constructor runs on the first request for a type only.
  int made = 0;
  auto make = [&](std::chrono::nanoseconds resync) {
    ++made;
    return NewFilteredInformer<core::v1alpha1::EdgeUnitResourcePolicy>(*clients_, resync, kube::NamespaceIndexers());
  };
  auto p1 = f.InformerFor(typeid(core::v1alpha1::EdgeUnitResourcePolicy), make);
  auto p2 = f.InformerFor(typeid(core::v1alpha1::EdgeUnitResourcePolicy), make);
  EXPECT_EQ(p1, p2);
  EXPECT_EQ(made, 1);
  // The typed accessor finds what InformerFor stored, so both ways in share one entry per type.
  EXPECT_EQ(f.Core().V1alpha1().EdgeUnitResourcePolicies().Informer(), p1);
  // The policy informer exists under v1alpha1; asking for it under v1beta1 fails, because the
  // version is part of the lookup.
  auto unknown = f.ForResource({"core.vorn.io", "v1beta1", "edgeunitresourcepolicies"});
  EXPECT_EQ(unknown.status().message(),
            "no informer found for core.vorn.io/v1beta1, Resource=edgeunitresourcepolicies");
}

TEST_F(ProductInformersTest, StartWaitAndShutdown) {
  AddUnit("eu1", {{"zone", "a"}});
  SharedInformerFactory f(clients_, minutes(30));
  auto units = f.Core().V1beta1().EdgeUnits();
  // Called for its effect: without it the factory would have nothing to start.
  units.Informer();
  std::stop_source stop;
  // A registered but unstarted informer is left out of the wait, so this returns an empty map
  // instead of blocking.
  EXPECT_TRUE(f.WaitForCacheSync(stop.get_token()).empty());
  f.Start(stop.get_token());
  auto synced = f.WaitForCacheSync(stop.get_token());
  EXPECT_EQ(synced, (std::map<std::type_index, bool>{{typeid(core::v1beta1::EdgeUnit), true}}));

  // Created after the first Start: not running until the next one.
  auto policies = f.Core().V1alpha1().EdgeUnitResourcePolicies();
  policies.Informer();
  EXPECT_EQ(f.WaitForCacheSync(stop.get_token()).size(), 1u);
  f.Start(stop.get_token());
  EXPECT_EQ(f.WaitForCacheSync(stop.get_token()).size(), 2u);

  auto lister = units.Lister();
  auto got = lister.Get("eu1");
  ASSERT_TRUE(got.ok()) << got.status();
  EXPECT_EQ((*got)->metadata.labels.at("zone"), "a");
  auto none = lister.Get("");
  EXPECT_TRUE(kube::IsApiNotFound(none.status()));
  EXPECT_EQ(lister.Get("x").status().message(), "edgeunit.core.vorn.io \"x\" not found");
  // eu1 carries zone=a, so nothing matches: an empty list is a success, unlike a Get that finds
  // nothing.
  auto sel = kube::Selector::Parse("zone=b");
  ASSERT_TRUE(sel.ok());
  auto listed = lister.List(*sel);
  ASSERT_TRUE(listed.ok());
  EXPECT_TRUE(listed->empty());

  stop.request_stop();
  f.Shutdown();
  f.Batch().V1alpha1().SingleJoinConfigs().Informer();
  std::stop_source later;
  // After Shutdown, Start takes up nothing new even with a fresh token: the join config informer
  // stays out and the count remains 2, not 3.
  f.Start(later.get_token());
  EXPECT_EQ(f.WaitForCacheSync(later.get_token()).size(), 2u);
}

TEST_F(ProductInformersTest, TweakRestrictsListAndWatch) {
  AddUnit("in", {{"team", "edge"}});
  AddUnit("out");
  SharedInformerFactory::Options o;
  o.tweak_list_options = [](kube::ListOptions& l) { l.label_selector = "team=edge"; };
  SharedInformerFactory f(clients_, minutes(30), o);
  auto units = f.Core().V1beta1().EdgeUnits();
  units.Informer();
  std::stop_source stop;
  f.Start(stop.get_token());
  f.WaitForCacheSync(stop.get_token());
  // The lister itself filters nothing here, so the single result shows that "out" never entered
  // the cache.
  auto all = units.Lister().List(kube::Selector::Everything());
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0]->metadata.name, "in");
  int lists = 0, watches = 0;
  for (const auto& r : server_->Requests()) {
    // AddUnit's creates are requests too; the method check keeps them out of the counts.
    if (r.path != "/apis/core.vorn.io/v1beta1/edgeunits" || r.method != "GET") continue;
    EXPECT_NE(r.query.find("labelSelector=team%3Dedge"), std::string::npos) << r.query;
    (r.query.find("watch=true") != std::string::npos ? watches : lists)++;
  }
  EXPECT_EQ(lists, 1);
  stop.request_stop();
  f.Shutdown();
  // The cache counts as synced after the list, so the watch may not have been recorded yet when
  // the loop ran: zero or one is right.
  EXPECT_LE(watches, 1);
}

}  // namespace
}  // namespace vorn::api::crds::informers
