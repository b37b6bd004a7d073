/*
 * Checks the client set against an API server running in the process. Each fixture test sends
 * requests through the typed clients and then reads the server's request log to compare method,
 * path, query and body. The rate limiter test looks at the clients themselves, and the scheme test
 * needs no server at all.
 */
#include "ombrix.io/api/crd/clientset/clientset.h"

#include <gtest/gtest.h>

#include "pkg/kubeclient/machinery/status.h"
#include "sandbox/crds/register.h"
#include "sandbox/kube/api_server.h"

namespace ombrix::api::crd::clientset {
namespace {

namespace sb = vorn::sandbox::kube;
using kube::Context;

// True when c.UpdateStatus(ctx, object) compiles for the client type, which lets the tests assert
// at compile time that a kind has no such method.
template <class C>
concept HasUpdateStatus = requires(const C& c, const typename C::Object& o) { c.UpdateStatus(Context{}, o); };

// Gives each test a fresh server and a client set pointed at it. Members are destroyed in reverse
// order, so the fixture drops its clients before the server they talk to.
class OmbrixClientsetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = sb::ApiServer::Start({});
    ASSERT_TRUE(s.ok()) << s.status();
    server_ = std::move(*s);
    // The resources are registered before any client is made, so that the first request already
    // finds them.
    vorn::sandbox::crds::RegisterOmbrixResources(*server_);
    config_.host = server_->URL();
    auto cs = Clientset::NewForConfig(config_);
    ASSERT_TRUE(cs.ok()) << cs.status();
    clients_ = *cs;
  }
  // Returns the newest logged request, or an empty record when there is none, so a missing request
  // shows up as a failed comparison and not as a read past the end.
  sb::RequestRecord Last() {
    auto log = server_->Requests();
    return log.empty() ? sb::RequestRecord{} : log.back();
  }

  std::unique_ptr<sb::ApiServer> server_;
  kube::Config config_;
  std::shared_ptr<Clientset> clients_;
};

TEST_F(OmbrixClientsetTest, NamespacedKindsPutTheClientsNamespaceInThePath) {
  Context ctx;
  v1::OmbrixRoles roles;
  roles.metadata.name = "ombrix-roles";
  roles.status.roles = {{"admin", "platform", "internal", {"*.*.*"}}};
  ASSERT_TRUE(clients_->OmbrixV1alpha1().OmbrixRoleses("ombrix-system").Create(ctx, roles).ok());
  auto got = clients_->OmbrixV1alpha1().OmbrixRoleses("ombrix-system").Get(ctx, "ombrix-roles");
  ASSERT_TRUE(got.ok()) << got.status();
  EXPECT_EQ(Last().path, "/apis/ombrix.io/v1alpha1/namespaces/ombrix-system/ombrixroleses/ombrix-roles");
  // The object was created without a namespace; the one read back carries that of the client.
  EXPECT_EQ(got->metadata.namespace_, "ombrix-system");

  // With an empty namespace the path has no "namespaces/..." part, which lists across all of them.
  ASSERT_TRUE(clients_->OmbrixV1alpha1().OmbrixRoleses("").List(ctx).ok());
  EXPECT_EQ(Last().path, "/apis/ombrix.io/v1alpha1/ombrixroleses");

  // The object says "b" and the client "a": the path must follow the client. No such object was
  // created, so the result of Update is ignored and only the logged request counts.
  v1::FoldersAuthz fa;
  fa.metadata.name = "x";
  fa.metadata.namespace_ = "b";
  (void)clients_->OmbrixV1alpha1().FoldersAuthzes("a").Update(ctx, fa);
  EXPECT_EQ(Last().method, "PUT");
  EXPECT_EQ(Last().path, "/apis/ombrix.io/v1alpha1/namespaces/a/foldersauthzes/x");
}

TEST_F(OmbrixClientsetTest, ClusterKindsAndTheirStatusPaths) {
  Context ctx;
  v1::GProductVersion version;
  version.metadata.name = "vorn";
  version.spec = {"vorn", "0.9.1"};
  ASSERT_TRUE(clients_->OmbrixV1alpha1().GProductVersions().Create(ctx, version).ok());
  auto got = clients_->OmbrixV1alpha1().GProductVersions().Get(ctx, "vorn", {});
  ASSERT_TRUE(got.ok()) << got.status();
  EXPECT_EQ(Last().path, "/apis/ombrix.io/v1alpha1/gproductversions/vorn");
  // Default get options must add no query parameters.
  EXPECT_EQ(Last().query, "");
  EXPECT_EQ(got->spec.version, "0.9.1");

  v1::Workspace w;
  w.metadata.name = "w1";
  auto created = clients_->OmbrixV1alpha1().Workspaces().Create(ctx, w);
  ASSERT_TRUE(created.ok()) << created.status();
  // The status is set on the object the server returned, not on w, so the update carries the
  // metadata the server filled in.
  created->status.authz = {{"alice", "user", {"admin"}}};
  ASSERT_TRUE(clients_->OmbrixV1alpha1().Workspaces().UpdateStatus(ctx, *created).ok());
  EXPECT_EQ(Last().path, "/apis/ombrix.io/v1alpha1/workspaces/w1/status");
  EXPECT_EQ(kube::Json::parse(Last().body)["status"]["authz"][0]["member_name"], "alice");
  // The trailing {"status"} is what adds "/status" to the path. The body must reach the server
  // unchanged, since in a merge patch the null asks for the field's removal.
  ASSERT_TRUE(clients_->OmbrixV1alpha1()
                  .Workspaces()
                  .Patch(ctx, "w1", kube::kMergePatchType, R"({"status":{"authz":null}})", {}, {"status"})
                  .ok());
  EXPECT_EQ(Last().path, "/apis/ombrix.io/v1alpha1/workspaces/w1/status");
  EXPECT_EQ(Last().body, R"({"status":{"authz":null}})");

  // The same resource name exists in both versions; only the version segment of the path tells
  // them apart.
  ASSERT_TRUE(clients_->OmbrixV1alpha2().GProductResources().List(ctx).ok());
  EXPECT_EQ(Last().path, "/apis/ombrix.io/v1alpha2/gproductresources");
  // Kinds whose names are already plural still get "es", giving "permissionses" and "roleses" in
  // the path.
  ASSERT_TRUE(clients_->OmbrixV1alpha1().GProductResourcePermissionses().List(ctx).ok());
  EXPECT_EQ(Last().path, "/apis/ombrix.io/v1alpha1/gproductresourcepermissionses");
  ASSERT_TRUE(clients_->OmbrixV1alpha1().MembersRoleses().List(ctx).ok());
  EXPECT_EQ(Last().path, "/apis/ombrix.io/v1alpha1/membersroleses");

  auto missing = clients_->OmbrixV1alpha1().Workspaces().Get(ctx, "12");
  EXPECT_EQ(kube::ApiCode(missing.status()), 404);
  // An empty name gets an error of its own instead of the 404 that a missing object gives.
  EXPECT_EQ(clients_->OmbrixV1alpha1().Workspaces().Get(ctx, "").status().message(), "resource name may not be empty");

  static_assert(HasUpdateStatus<kube::TypedClient<v1::Workspace>>);
  static_assert(HasUpdateStatus<kube::TypedClient<v2::GProductResource>>);
  static_assert(!HasUpdateStatus<kube::TypedClient<v1::GProductNavigator>>);
  static_assert(!HasUpdateStatus<kube::TypedClient<v1::NavigatorCategory>>);
  static_assert(!HasUpdateStatus<kube::TypedClient<v1::GProductVersion>>);
  static_assert(!HasUpdateStatus<kube::TypedClient<v1::OmbrixPredefinedRole>>);
}

// Covers three cases: qps without burst is refused, qps 10 with burst 20 gives both group clients
// the same limiter, and the fixture's untouched settings give them different ones.
TEST_F(OmbrixClientsetTest, RateLimiterRules) {
  // Works on a copy, since clients_ and config_ must keep the default settings for the last
  // comparison.
  kube::Config c = config_;
  c.qps = 10;
  EXPECT_EQ(Clientset::NewForConfig(c).status().message(),
            "burst is required to be greater than 0 when RateLimiter is not set and QPS is set to greater than 0");
  c.burst = 20;
  auto shared = Clientset::NewForConfig(c);
  ASSERT_TRUE(shared.ok()) << shared.status();
  EXPECT_NE((*shared)->OmbrixV1alpha1().RESTClient()->rate_limiter(), nullptr);
  EXPECT_EQ((*shared)->OmbrixV1alpha1().RESTClient()->rate_limiter(),
            (*shared)->OmbrixV1alpha2().RESTClient()->rate_limiter());
  // Unequal pointers also prove that at least one of the two is not null.
  EXPECT_NE(clients_->OmbrixV1alpha1().RESTClient()->rate_limiter(),
            clients_->OmbrixV1alpha2().RESTClient()->rate_limiter());
}

TEST(OmbrixScheme, HoldsBothVersions) {
  const auto& s = Scheme();
  // The empty group with "v1" comes from the base scheme, not from AddToScheme; the next two lines
  // cover one kind from each ombrix.io version, the first of them a list kind.
  EXPECT_TRUE(s.Recognizes({"", "v1", "WatchEvent"}));
  EXPECT_TRUE(s.Recognizes({"ombrix.io", "v1alpha1", "WorkspaceList"}));
  EXPECT_TRUE(s.Recognizes({"ombrix.io", "v1alpha2", "GProductResource"}));
}

}  // namespace
}  // namespace ombrix::api::crd::clientset
