/*
 * Exercises the shared informer factory against a sandbox API server that is started anew for each
 * test. Accessor chains, the lookup by resource name and the listers should lead to one informer
 * per kind and version, so the tests compare what these routes return. Asking for an informer or a
 * lister registers it with the factory, Start runs what is registered by then, and
 * WaitForCacheSync reports on the started ones. The tests depend on that order of calls.
 */
#include "ombrix.io/api/crd/informers/factory.h"

#include <gtest/gtest.h>

#include "pkg/kubeclient/machinery/status.h"
#include "sandbox/crds/register.h"
#include "sandbox/kube/api_server.h"

namespace ombrix::api::crd::informers {
namespace {

namespace sb = vorn::sandbox::kube;
using std::chrono::seconds;

class OmbrixInformersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = sb::ApiServer::Start({});
    ASSERT_TRUE(s.ok()) << s.status();
    server_ = std::move(*s);
    vorn::sandbox::crds::RegisterOmbrixResources(*server_);
    kube::Config config;
    config.host = server_->URL();
    auto cs = clientset::Clientset::NewForConfig(config);
    ASSERT_TRUE(cs.ok()) << cs.status();
    clients_ = *cs;
  }
  // The namespace goes in through the client alone, not through the metadata; a later test reads
  // it back from the cached object. A failed assertion here ends only this helper, so the calling
  // test runs on.
  void AddRoles(const std::string& ns, const std::string& name) {
    v1::OmbrixRoles r;
    r.metadata.name = name;
    ASSERT_TRUE(clients_->OmbrixV1alpha1().OmbrixRoleses(ns).Create({}, r).ok());
  }

  // Declared before the clients, so it is destroyed after them.
  std::unique_ptr<sb::ApiServer> server_;
  std::shared_ptr<clientset::Clientset> clients_;
};

TEST_F(OmbrixInformersTest, AccessorChainsAndTheLookupShareOneInformer) {
  SharedInformerFactory f(clients_, seconds(60));
  auto lister = f.Ombrix().V1alpha1().Workspaces().Lister();
  auto informer = f.Ombrix().V1alpha1().Workspaces().Informer();
  EXPECT_EQ(f.Ombrix().V1alpha1().Workspaces().Informer(), informer);
  auto generic = f.ForResource({"ombrix.io", "v1alpha1", "workspaces"});
  ASSERT_TRUE(generic.ok()) << generic.status();
  EXPECT_EQ(generic->Informer(), informer);

  auto v2 = f.ForResource({"ombrix.io", "v1alpha2", "gproductresources"});
  ASSERT_TRUE(v2.ok());
  EXPECT_EQ(v2->Informer(), f.Ombrix().V1alpha2().GProductResources().Informer());
  EXPECT_NE(v2->Informer(), f.Ombrix().V1alpha1().GProductResources().Informer());

  // The lookup wants the exact lower-case plural. "ombrixroles" fails because it is the singular;
  // the resource is "ombrixroleses".
  for (const char* bad : {"workspaces@v1alpha2", "Workspaces", "workspace", "ombrixroles"}) {
    std::string resource = bad;
    std::string version = "v1alpha1";
    if (auto at = resource.find('@'); at != std::string::npos) {
      // Has to run before resource is cut. For "workspaces@v1alpha2" the sign is at 10, so the
      // version is read from 11, a position the shortened string no longer has.
      version = resource.substr(at + 1);
      resource = resource.substr(0, at);
    }
    auto r = f.ForResource({"ombrix.io", version, resource});
    EXPECT_EQ(r.status().message(), "no informer found for ombrix.io/" + version + ", Resource=" + resource);
  }
  // The factory was never started, so the lister answers from an empty cache, with the singular
  // name in its message.
  auto none = lister.Get("12");
  EXPECT_EQ(kube::ApiCode(none.status()), 404);
  EXPECT_EQ(none.status().message(), "workspace.ombrix.io \"12\" not found");
}

TEST_F(OmbrixInformersTest, NamespaceListersOfOmbrixRoles) {
  AddRoles("ombrix-system", "ombrix-roles");
  AddRoles("other", "ombrix-roles");
  SharedInformerFactory f(clients_, seconds(60));
  auto roles = f.Ombrix().V1alpha1().OmbrixRoleses();
  auto lister = roles.Lister();
  std::stop_source stop;
  // No informer has been started yet, so the wait returns at once with an empty map.
  EXPECT_TRUE(f.WaitForCacheSync(stop.get_token()).empty());
  f.Start(stop.get_token());
  auto synced = f.WaitForCacheSync(stop.get_token());
  EXPECT_EQ(synced, (std::map<std::type_index, bool>{{typeid(v1::OmbrixRoles), true}}));

  auto got = lister.Namespace("ombrix-system").Get("ombrix-roles");
  ASSERT_TRUE(got.ok()) << got.status();
  EXPECT_EQ((*got)->metadata.namespace_, "ombrix-system");
  EXPECT_EQ(lister.Namespace("ombrix-system").List(kube::Selector::Everything())->size(), 1u);
  // Get takes an empty namespace literally and finds nothing, while List takes it as every
  // namespace.
  EXPECT_FALSE(lister.Namespace("").Get("ombrix-roles").ok());
  EXPECT_EQ(lister.Namespace("").List(kube::Selector::Everything())->size(), 2u);
  EXPECT_EQ(lister.List(kube::Selector::Everything())->size(), 2u);
  EXPECT_EQ(lister.Namespace("nope").Get("ombrix-roles").status().message(),
            "ombrixroles.ombrix.io \"ombrix-roles\" not found");

  // Registered after Start: runs only after another Start.
  f.Ombrix().V1alpha1().MembersRoleses().Informer();
  // The new informer is registered but not running, so the result still covers OmbrixRoles alone.
  EXPECT_EQ(f.WaitForCacheSync(stop.get_token()).size(), 1u);
  f.Start(stop.get_token());
  EXPECT_EQ(f.WaitForCacheSync(stop.get_token()).size(), 2u);
  stop.request_stop();
}

TEST_F(OmbrixInformersTest, AStoppedSignalReportsUnsyncedCaches) {
  server_->InjectFault({.method = "GET", .path_contains = "workspaces", .status = 500, .count = 1000});
  SharedInformerFactory f(clients_, seconds(60));
  f.Ombrix().V1alpha1().Workspaces().Informer();
  std::stop_source stop;
  f.Start(stop.get_token());
  // Stopping first means the wait cannot hang on a list that keeps failing. The kind is still
  // reported, as false, and not left out.
  stop.request_stop();
  EXPECT_EQ(f.WaitForCacheSync(stop.get_token()), (std::map<std::type_index, bool>{{typeid(v1::Workspace), false}}));
}

}  // namespace
}  // namespace ombrix::api::crd::informers
