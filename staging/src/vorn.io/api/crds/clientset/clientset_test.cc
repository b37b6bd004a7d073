/*
 * Runs the product's client set against a sandbox API server and checks both sides of each call:
 * the request the server recorded and the object or error the caller gets back. The fixture starts
 * a new server for each test, registers the product's resources on it and builds the clients from
 * its URL. The last test needs no server and looks only at the process-wide scheme.
 */
#include "staging/src/vorn.io/api/crds/clientset/clientset.h"

#include <gtest/gtest.h>

#include "pkg/kubeclient/machinery/status.h"
#include "sandbox/crds/register.h"
#include "sandbox/kube/api_server.h"

namespace vorn::api::crds::clientset {
namespace {

namespace sb = sandbox::kube;
using kube::Context;

// True when a typed client offers UpdateStatus for its own object type. This lets a test assert
// that the method is absent, which a direct call could not do because it would not compile.
template <class C>
concept HasUpdateStatus = requires(const C& c, const typename C::Object& o) { c.UpdateStatus(Context{}, o); };

class ProductClientsetTest : public ::testing::Test {
 protected:
  // A fatal failure in here keeps the test body from running, so the tests can use clients_
  // without checking it for null.
  void SetUp() override {
    auto s = sb::ApiServer::Start({});
    ASSERT_TRUE(s.ok()) << s.status();
    server_ = std::move(*s);
    // Comes before any client call, so that the server knows the product's resources when the
    // first request arrives.
    sandbox::crds::RegisterProductResources(*server_);
    config_.host = server_->URL();
    auto cs = Clientset::NewForConfig(config_);
    ASSERT_TRUE(cs.ok()) << cs.status();
    clients_ = *cs;
  }
  // With no request recorded it returns a default record, so the comparisons fail normally instead
  // of reading the back of an empty log.
  sb::RequestRecord Last() {
    auto log = server_->Requests();
    return log.empty() ? sb::RequestRecord{} : log.back();
  }

  // Declared first and so destroyed last: the fixture's reference to the clients is released
  // before the server goes away.
  std::unique_ptr<sb::ApiServer> server_;
  kube::Config config_;
  std::shared_ptr<Clientset> clients_;
};

// Takes one object through its whole life; each step builds on the state the previous one left on
// the server, so the order matters.
TEST_F(ProductClientsetTest, EdgeUnitOperationsSendTheirRequests) {
  auto units = clients_->CoreV1beta1().EdgeUnits();
  Context ctx;
  core::v1beta1::EdgeUnit u;
  u.metadata.name = "eu1";
  u.spec.cluster_ref = "c1";
  auto created = units.Create(ctx, u);
  ASSERT_TRUE(created.ok()) << created.status();
  auto req = Last();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, "/apis/core.vorn.io/v1beta1/edgeunits");
  auto body = kube::Json::parse(req.body);
  EXPECT_EQ(body["apiVersion"], "core.vorn.io/v1beta1");
  EXPECT_EQ(body["kind"], "EdgeUnit");
  // The kind and apiVersion seen in the body were added for sending only; the caller's object
  // stays as it was.
  EXPECT_TRUE(u.type_meta.kind.empty());
  EXPECT_EQ(created->spec.cluster_ref, "c1");

  // Starts from the server's answer rather than from u, so the metadata the server returned goes
  // back with the update.
  core::v1beta1::EdgeUnit status = *created;
  status.status.phase = std::string(core::v1beta1::kEdgeUnitPending);
  auto updated = units.UpdateStatus(ctx, status);
  ASSERT_TRUE(updated.ok()) << updated.status();
  EXPECT_EQ(Last().method, "PUT");
  EXPECT_EQ(Last().path, "/apis/core.vorn.io/v1beta1/edgeunits/eu1/status");
  EXPECT_EQ(updated->status.phase, "Pending");

  core::v1beta1::EdgeUnit whole = *updated;
  whole.spec.replicas = 2;
  ASSERT_TRUE(units.Update(ctx, whole).ok());
  EXPECT_EQ(Last().path, "/apis/core.vorn.io/v1beta1/edgeunits/eu1");

  // This finalizer is what keeps the object readable after the Delete further down.
  auto patched = units.Patch(ctx, "eu1", kube::kMergePatchType,
                             R"({"metadata":{"finalizers":["vorn.io/edgeunit-controller"]}})");
  ASSERT_TRUE(patched.ok()) << patched.status();
  EXPECT_EQ(Last().Header("Content-Type"), kube::kMergePatchType);
  EXPECT_EQ(patched->metadata.finalizers, std::vector<std::string>{"vorn.io/edgeunit-controller"});
  // The final argument names the subresource, which adds /status to the path; the empty braces
  // before it leave the patch options at their defaults.
  ASSERT_TRUE(units.Patch(ctx, "eu1", kube::kMergePatchType, R"({"status":{"phase":"Running"}})", {}, {"status"}).ok());
  EXPECT_EQ(Last().path, "/apis/core.vorn.io/v1beta1/edgeunits/eu1/status");

  auto list = units.List(ctx, kube::ListOptions{.timeout_seconds = 30});
  ASSERT_TRUE(list.ok()) << list.status();
  ASSERT_EQ(list->items.size(), 1u);
  EXPECT_EQ(list->items[0].status.phase, "Running");
  // The one option shows up twice in the query: 30 becomes timeout=30s and timeoutSeconds=30.
  EXPECT_EQ(Last().query, "timeout=30s&timeoutSeconds=30");

  ASSERT_TRUE(units.Delete(ctx, "eu1").ok());
  EXPECT_EQ(Last().method, "DELETE");
  EXPECT_EQ(kube::Json::parse(Last().body), kube::Json::parse(R"({"kind":"DeleteOptions","apiVersion":"core.vorn.io/v1beta1"})"));
  // The finalizer holds the object until it is removed.
  auto held = units.Get(ctx, "eu1");
  ASSERT_TRUE(held.ok()) << held.status();
  EXPECT_FALSE(held->metadata.deletion_timestamp.IsZero());
}

TEST_F(ProductClientsetTest, RefusalsComeBackAsStatusErrors) {
  Context ctx;
  auto missing = clients_->CoreV1beta1().EdgeUnits().Get(ctx, "nope");
  EXPECT_EQ(kube::ApiCode(missing.status()), 404);
  EXPECT_EQ(missing.status().message(), "edgeunits.core.vorn.io \"nope\" not found");

  // Empties the log, so that the check below proves the empty name was refused before any request
  // was sent.
  server_->ClearRequests();
  auto empty = clients_->CoreV1alpha1().EdgeUnitResourcePolicies().Get(ctx, "");
  EXPECT_EQ(empty.status().message(), "resource name may not be empty");
  EXPECT_TRUE(server_->Requests().empty());

  // A copy with qps 5 and the burst left at its default, which is refused while the client set is
  // being built.
  kube::Config bursty = config_;
  bursty.qps = 5;
  auto refused = Clientset::NewForConfig(bursty);
  EXPECT_EQ(refused.status().message(),
            "burst is required to be greater than 0 when RateLimiter is not set and QPS is set to greater than 0");
  // The default user agent goes into an internal copy, so the caller's config still has none.
  EXPECT_EQ(bursty.user_agent, "");
}

TEST_F(ProductClientsetTest, EveryKindHasItsGroupVersionAndResource) {
  Context ctx;
  core::v1alpha1::EdgeUnitResourcePolicy p;
  p.metadata.name = "small";
  p.spec.cloud_core.node_limit = 100;
  ASSERT_TRUE(clients_->CoreV1alpha1().EdgeUnitResourcePolicies().Create(ctx, p).ok());
  EXPECT_EQ(Last().path, "/apis/core.vorn.io/v1alpha1/edgeunitresourcepolicies");
  auto got = clients_->CoreV1alpha1().EdgeUnitResourcePolicies().Get(ctx, "small");
  ASSERT_TRUE(got.ok()) << got.status();
  EXPECT_EQ(got->spec.cloud_core.node_limit, 100);

  // Both versions of EdgeUnit use the resource name edgeunits; only the version in the path
  // differs.
  ASSERT_TRUE(clients_->CoreV1alpha1().EdgeUnits().List(ctx).ok());
  EXPECT_EQ(Last().path, "/apis/core.vorn.io/v1alpha1/edgeunits");
  ASSERT_TRUE(clients_->BatchV1alpha1().BatchEdgeNodes().List(ctx).ok());
  EXPECT_EQ(Last().path, "/apis/batch.vorn.io/v1alpha1/batchedgenodes");
  ASSERT_TRUE(clients_->BatchV1alpha1().SingleJoinConfigs().List(ctx).ok());
  EXPECT_EQ(Last().path, "/apis/batch.vorn.io/v1alpha1/singlejoinconfigs");

  // Checked at compile time: the policy kind has no status, so its client must not offer
  // UpdateStatus.
  static_assert(!HasUpdateStatus<kube::TypedClient<core::v1alpha1::EdgeUnitResourcePolicy>>);
  static_assert(HasUpdateStatus<kube::TypedClient<batch::v1alpha1::SingleJoinConfig>>);
}

TEST(ProductScheme, HoldsTheUnversionedKindsAndAllThreeGroups) {
  const auto& s = Scheme();
  EXPECT_TRUE(s.Recognizes({"", "v1", "Status"}));
  EXPECT_TRUE(s.Recognizes({"", "v1", "ListOptions"}));
  EXPECT_TRUE(s.Recognizes({"batch.vorn.io", "v1alpha1", "SingleJoinConfigList"}));
  EXPECT_TRUE(s.Recognizes({"core.vorn.io", "v1alpha1", "EdgeUnitResourcePolicy"}));
  EXPECT_TRUE(s.Recognizes({"core.vorn.io", "v1beta1", "EdgeUnit"}));
  // The v1alpha1 and v1beta1 EdgeUnit are separate C++ types, so each maps to a single kind
  // although they share its name.
  EXPECT_EQ(s.ObjectKinds<core::v1alpha1::EdgeUnit>().size(), 1u);
}

}  // namespace
}  // namespace vorn::api::crds::clientset
