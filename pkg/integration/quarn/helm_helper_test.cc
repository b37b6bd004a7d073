/*
 * Runs the helper's steps against a sandbox member cluster and checks the requests quarn received,
 * the state left behind and the exact error texts. The fixture starts the sandbox, builds the
 * helper over its clients and gives it a fake clock. Tests put releases and objects straight into
 * the sandbox, or make one call fail through its journal, then run the helper and count calls in
 * the same journal. ParseImageHostnameRepository and WaitForActiveRepo are tested on their own,
 * without a sandbox.
 */
#include "pkg/integration/quarn/helm_helper.h"

#include <atomic>
#include <string>
#include <future>

#include <gtest/gtest.h>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "pkg/integration/quarn/docker_config.h"
#include "pkg/integration/quarn/testing/sandbox_member.h"
#include "sandbox/kube/seed.h"
#include "test/support/bounded_wait.h"

namespace vorn::integration::quarn {
namespace {

namespace addon = ::quarn::io::api::addon::v1alpha1;
namespace core = ::quarn::io::api::core::v1alpha1;
namespace ext = ::quarn::io::api::apiextensions::v1alpha1;
using testing::SandboxMember;

// The expected error texts below spell this name out, so changing it means changing them too.
constexpr char kCluster[] = "edge-1";

class HelperTest : public ::testing::Test {
 protected:
  // A failed start is fatal here, so googletest skips the test body and no test runs with a null
  // helper_. The clock is shared with the helper, which lets a test move the helper's time.
  void SetUp() override {
    ASSERT_TRUE(member_.Start().ok());
    clock_ = std::make_shared<kubeclient::FakeClock>();
    helper_ = std::make_unique<Helper>(NewHelper(member_.Clients(), clock_));
  }
  // Makes one call of the method fail with the text "boom". With a count of 1 the failure is used
  // up by the first matching call, so the next call of the same method reaches the sandbox again.
  void Inject(const std::string& method, grpc::StatusCode code, int skip = 0) {
    member_.Quarn().Journal().Inject({.method = method, .code = code, .message = "boom", .count = 1, .skip = skip});
  }
  // Stores a release directly in the sandbox, bypassing the helper, so a test can start from a
  // phase such as uninstalling. Chart, version and values stay unset.
  void PutRelease(const std::string& ns, const std::string& name, addon::ReleasePhase state) {
    addon::HelmRelease r;
    r.mutable_metadata()->set_cluster(kCluster);
    r.mutable_metadata()->set_namespace_(ns);
    r.mutable_metadata()->set_name(name);
    r.mutable_status()->mutable_summary()->set_state(state);
    member_.Quarn().Helm().PutRelease(r);
  }
  // The pull secret's auths as stored in the member cluster.
  nlohmann::json StoredAuths(const std::string& ns, const std::string& name) {
    auto got = member_.Member().Get(*member_.Member().Find("", "v1", "secrets"), ns, name);
    EXPECT_EQ(got.code, 200);
    std::string raw;
    // Kubernetes keeps the values under a secret's data in base64, so the docker config has to be
    // decoded before it can be parsed as JSON.
    EXPECT_TRUE(absl::Base64Unescape(got.body["data"][".dockerconfigjson"].get<std::string>(), &raw));
    return nlohmann::json::parse(raw)["auths"];
  }

  // Declared before the helper, so it is destroyed after it: the sandbox outlives the helper built
  // over its clients.
  SandboxMember member_;
  std::shared_ptr<kubeclient::FakeClock> clock_;
  std::unique_ptr<Helper> helper_;
  kubeclient::Context ctx_;
};

TEST(ParseImageHostnameRepositoryTest, SplitsAtLastSlash) {
  struct Case {
    std::string prefix;
    ImageHostnameRepository want;
  };
  // In the second row the last slash stands before "b", so the registry keeps both the port and
  // "/a". A trailing slash leaves the repository empty, and an empty prefix leaves both parts
  // empty.
  const Case cases[] = {
      {"registry.io/kubeedge", {"registry.io", "kubeedge"}},
      {"registry.io:5000/a/b", {"registry.io:5000/a", "b"}},
      {"kubeedge", {"", "kubeedge"}},
      {"", {"", ""}},
      {"registry.io/", {"registry.io", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseImageHostnameRepository(c.prefix), c.want) << c.prefix;
}

// The same call is made twice: the first finds no release and creates it, the second finds that
// release and updates it. The journal is not cleared in between, so the counts cover both calls.
TEST_F(HelperTest, CreateOrUpdateReleaseInstallsThenUpgrades) {
  ASSERT_TRUE(helper_->CreateOrUpdateRelease(ctx_, kCluster, "kubeedge", "addon", "cloudcore", "1.17.0", "a: 1\n").ok());
  auto creates = member_.Requests<addon::CreateHelmReleaseRequest>("Addon/CreateHelmRelease");
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].cluster(), kCluster);
  EXPECT_EQ(creates[0].namespace_(), "kubeedge");
  EXPECT_EQ(creates[0].repo(), "addon");
  EXPECT_TRUE(creates[0].create_namespace());
  EXPECT_TRUE(creates[0].disable_open_api_validation());
  // The install request does not ask Helm to hold the call until the chart's resources are ready,
  // nor to roll back on failure.
  EXPECT_FALSE(creates[0].wait() || creates[0].atomic());
  EXPECT_EQ(creates[0].chart().chart_name(), "cloudcore");
  EXPECT_EQ(creates[0].chart().release_name(), "cloudcore");
  EXPECT_EQ(creates[0].chart().version(), "1.17.0");
  EXPECT_EQ(creates[0].chart().values(), "a: 1\n");

  ASSERT_TRUE(helper_->CreateOrUpdateRelease(ctx_, kCluster, "kubeedge", "addon", "cloudcore", "1.18.0", "a: 2\n").ok());
  auto updates = member_.Requests<addon::UpdateHelmReleaseRequest>("Addon/UpdateHelmRelease");
  ASSERT_EQ(updates.size(), 1u);
  // As with Helm's "upgrade --install", the flag lets the update install the release if it is no
  // longer there.
  EXPECT_TRUE(updates[0].install());
  EXPECT_TRUE(updates[0].disable_open_api_validation());
  // The request's own name field stays empty; the values read back from the store below show that
  // the update still reaches cloudcore.
  EXPECT_EQ(updates[0].name(), "");
  EXPECT_EQ(updates[0].chart().chart_name(), "cloudcore");
  EXPECT_EQ(updates[0].chart().version(), "1.18.0");
  auto stored = member_.Quarn().Helm().Get(kCluster, "kubeedge", "cloudcore");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->spec().values(), "a: 2\n");
  EXPECT_EQ(member_.CallCount("Addon/CreateHelmRelease"), 1u);
}

// A failure keeps its status code and gets a prefix naming the step and the release, so callers
// can test the code while the text tells where it stopped.
TEST_F(HelperTest, ReleaseErrorsNameTheStep) {
  struct Case {
    std::string inject;
    int skip;
    std::string want;
  };
  const Case cases[] = {
      {"Addon/GetHelmRelease", 0, "failed to get helm release cloudcore: rpc error: code = Internal desc = boom"},
      {"Addon/CreateHelmRelease", 0, "failed to install helm release cloudcore: rpc error: code = Internal desc = boom"},
  };
  // Neither row leaves a release behind: the first stops at the lookup, and in the second the
  // create itself fails. The second row therefore still takes the install branch.
  for (const Case& c : cases) {
    member_.Quarn().Journal().Clear();
    Inject(c.inject, grpc::StatusCode::INTERNAL, c.skip);
    absl::Status s = helper_->CreateOrUpdateRelease(ctx_, kCluster, "kubeedge", "addon", "cloudcore", "1", "");
    EXPECT_EQ(s.message(), c.want);
    EXPECT_EQ(s.code(), absl::StatusCode::kInternal);
  }
  // A failed get neither installs nor upgrades.
  member_.Quarn().Journal().Clear();
  Inject("Addon/GetHelmRelease", grpc::StatusCode::UNAVAILABLE);
  EXPECT_FALSE(helper_->CreateOrUpdateRelease(ctx_, kCluster, "kubeedge", "addon", "cloudcore", "1", "").ok());
  EXPECT_EQ(member_.CallCount("Addon/CreateHelmRelease") + member_.CallCount("Addon/UpdateHelmRelease"), 0u);

  // With a release stored, the lookup succeeds and the helper takes the upgrade branch, which is
  // the only way to reach the injected update failure.
  PutRelease("kubeedge", "cloudcore", addon::deployed);
  Inject("Addon/UpdateHelmRelease", grpc::StatusCode::INTERNAL);
  EXPECT_EQ(helper_->CreateOrUpdateRelease(ctx_, kCluster, "kubeedge", "addon", "cloudcore", "1", "").message(),
            "failed to upgrade helm release cloudcore: rpc error: code = Internal desc = boom");
}

TEST_F(HelperTest, DeleteHelmReleaseIfExists) {
  struct Case {
    std::optional<addon::ReleasePhase> state;  // none: no release
    size_t want_deletes;
  };
  // A release being uninstalled or already uninstalled counts as done and no delete is sent, while
  // a failed one is still deleted.
  const Case cases[] = {
      {std::nullopt, 0}, {addon::uninstalling, 0}, {addon::uninstalled, 0}, {addon::deployed, 1}, {addon::failed, 1},
  };
  for (const Case& c : cases) {
    // The expected number of deletes is per row, so the calls of the row before must not be
    // counted.
    member_.Quarn().Journal().Clear();
    if (c.state) PutRelease("kubeedge", "cloudcore", *c.state);
    EXPECT_TRUE(helper_->DeleteHelmReleaseIfExists(ctx_, kCluster, "kubeedge", "cloudcore").ok());
    EXPECT_EQ(member_.CallCount("Addon/DeleteHelmRelease"), c.want_deletes);
    member_.Quarn().Helm().Uninstall(kCluster, "kubeedge", "cloudcore");
  }

  PutRelease("kubeedge", "cloudcore", addon::deployed);
  // Here the lookup finds the release but the delete answers not found, as when someone else
  // removes it in between. That counts as done; another code, such as INTERNAL below, is returned.
  Inject("Addon/DeleteHelmRelease", grpc::StatusCode::NOT_FOUND);
  EXPECT_TRUE(helper_->DeleteHelmReleaseIfExists(ctx_, kCluster, "kubeedge", "cloudcore").ok());
  Inject("Addon/DeleteHelmRelease", grpc::StatusCode::INTERNAL);
  EXPECT_EQ(helper_->DeleteHelmReleaseIfExists(ctx_, kCluster, "kubeedge", "cloudcore").message(),
            "failed to uninstall helm release cloudcore: rpc error: code = Internal desc = boom");
}

TEST_F(HelperTest, ImageSecretKeepsOnlyTheGivenRegistry) {
  ASSERT_TRUE(helper_->CreateNamespaceIfNotExists(ctx_, kCluster, "kubeedge").ok());
  // base64("s3cret") is decoded; a plain password stays as given.
  ASSERT_TRUE(helper_->CreateOrUpdateImageSecret(ctx_, kCluster, "kubeedge", "kubeedge-dockerconfig", "a.io", "u",
                                                 absl::Base64Escape("s3cret"))
                  .ok());
  // The whole auths object is compared, so an extra registry or an extra field in the entry would
  // fail the test.
  EXPECT_EQ(StoredAuths("kubeedge", "kubeedge-dockerconfig"),
            nlohmann::json::parse(R"({"a.io": {"username": "u", "password": "s3cret"}})"));
  auto created = member_.Requests<core::CreateSecretRequest>("Core/CreateSecret");
  ASSERT_EQ(created.size(), 1u);
  // The create request carries the secret as a JSON document in its data field, so type and
  // metadata are read from there.
  auto body = nlohmann::json::parse(created[0].data());
  EXPECT_EQ(body["type"], "kubernetes.io/dockerconfigjson");
  EXPECT_EQ(body["metadata"], nlohmann::json::parse(R"({"name": "kubeedge-dockerconfig", "namespace": "kubeedge"})"));

  // The second call names another registry: the entry for b.io takes the place of a.io's and is
  // not merged with it.
  ASSERT_TRUE(helper_->CreateOrUpdateImageSecret(ctx_, kCluster, "kubeedge", "kubeedge-dockerconfig", "b.io", "w",
                                                 "plain pass")
                  .ok());
  EXPECT_EQ(StoredAuths("kubeedge", "kubeedge-dockerconfig"),
            nlohmann::json::parse(R"({"b.io": {"username": "w", "password": "plain pass"}})"));
  // The existing secret is changed by one update, not created a second time.
  EXPECT_EQ(member_.CallCount("Core/UpdateSecret"), 1u);

  Inject("Core/GetSecret", grpc::StatusCode::INTERNAL);
  EXPECT_EQ(helper_->CreateOrUpdateImageSecret(ctx_, kCluster, "kubeedge", "kubeedge-dockerconfig", "b.io", "w", "p")
                .message(),
            "failed to get dockerconfig kubeedge-dockerconfig: rpc error: code = Internal desc = boom");
}

// Starts from a secret that already holds a.io and b.io. Setting a.io must renew its credentials
// and also drop b.io, although the registry asked for is already present.
TEST_F(HelperTest, ExistingSecretWithTwoRegistriesIsReplaced) {
  ASSERT_TRUE(helper_->CreateNamespaceIfNotExists(ctx_, kCluster, "kubeedge").ok());
  DockerConfig two{"kubeedge", "kubeedge-dockerconfig", std::nullopt};
  two.AddAuth("a.io", {"u", "p"}).AddAuth("b.io", {"v", "q"});
  auto secret = two.ToSecret();
  ASSERT_TRUE(secret.ok());
  nlohmann::json obj = nlohmann::json::parse(SecretJSON(*secret));
  // A standalone Kubernetes object names its own type, so both fields are set before the object is
  // seeded.
  obj["apiVersion"] = "v1";
  obj["kind"] = "Secret";
  ASSERT_TRUE(sandbox::kube::SeedObject(member_.Member(), obj).ok());

  ASSERT_TRUE(helper_->CreateOrUpdateImageSecret(ctx_, kCluster, "kubeedge", "kubeedge-dockerconfig", "a.io", "x", "y")
                  .ok());
  EXPECT_EQ(StoredAuths("kubeedge", "kubeedge-dockerconfig"),
            nlohmann::json::parse(R"({"a.io": {"username": "x", "password": "y"}})"));
  // Zero creates shows that the seeded secret was found and updated in place.
  EXPECT_EQ(member_.CallCount("Core/CreateSecret"), 0u);
}

TEST_F(HelperTest, DeleteImageSecretIfExists) {
  // Neither the secret nor its namespace exists yet; the step still succeeds and sends no delete.
  EXPECT_TRUE(helper_->DeleteImageSecretIfExists(ctx_, kCluster, "kubeedge", "kubeedge-dockerconfig").ok());
  EXPECT_EQ(member_.CallCount("Core/DeleteSecret"), 0u);

  ASSERT_TRUE(helper_->CreateNamespaceIfNotExists(ctx_, kCluster, "kubeedge").ok());
  ASSERT_TRUE(helper_->CreateOrUpdateImageSecret(ctx_, kCluster, "kubeedge", "kubeedge-dockerconfig", "a", "u", "p").ok());
  EXPECT_TRUE(helper_->DeleteImageSecretIfExists(ctx_, kCluster, "kubeedge", "kubeedge-dockerconfig").ok());
  EXPECT_EQ(member_.CallCount("Core/DeleteSecret"), 1u);

  // The lookup fails before it is known whether the secret exists, so the error is returned
  // instead of being taken as absent. Its text joins namespace and name with a dash: "kubeedge"
  // and "kubeedge-dockerconfig".
  Inject("Core/GetSecret", grpc::StatusCode::INTERNAL);
  EXPECT_EQ(helper_->DeleteImageSecretIfExists(ctx_, kCluster, "kubeedge", "kubeedge-dockerconfig").message(),
            "failed to get secret kubeedge-kubeedge-dockerconfig in cluster edge-1: rpc error: code = Internal desc = "
            "boom");
}

TEST_F(HelperTest, Namespaces) {
  ASSERT_TRUE(helper_->CreateNamespaceIfNotExists(ctx_, kCluster, "kubeedge").ok());
  // The second call finds the namespace and does nothing, hence the single create request below.
  ASSERT_TRUE(helper_->CreateNamespaceIfNotExists(ctx_, kCluster, "kubeedge").ok());
  auto creates = member_.Requests<core::CreateNamespaceRequest>("Core/CreateNamespace");
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(creates[0].data()), nlohmann::json::parse(R"({"metadata": {"name": "kubeedge"}})"));
  // Namespaces are cluster-scoped, so the lookup passes an empty namespace and gives "kubeedge" as
  // the object's name.
  EXPECT_EQ(member_.Member().Get(*member_.Member().Find("", "v1", "namespaces"), "", "kubeedge").code, 200);

  Inject("Core/GetNamespace", grpc::StatusCode::INTERNAL);
  EXPECT_EQ(helper_->CreateNamespaceIfNotExists(ctx_, kCluster, "kubeedge").message(),
            "failed to get the namespace kubeedge in the cluster edge-1: rpc error: code = Internal desc = boom");

  ASSERT_TRUE(helper_->DeleteNamespace(ctx_, kCluster, "kubeedge").ok());
  // A namespace already gone fails the removal.
  absl::Status again = helper_->DeleteNamespace(ctx_, kCluster, "kubeedge");
  EXPECT_EQ(again.code(), absl::StatusCode::kNotFound);
  // Only the start of the text is compared, as the description after the code comes from the
  // sandbox's own answer.
  EXPECT_TRUE(absl::StartsWith(std::string(again.message()),
                               "failed to delete the namespace kubeedge in the cluster edge-1: rpc error: code = "
                               "NotFound"))
      << again;
}

// The errors come back in the order of the names, and the second request shows that the failure on
// the first name did not end the loop.
TEST_F(HelperTest, DeleteCRDsTriesEveryName) {
  Inject("Apiextensions/DeleteCustomResourceDefinition", grpc::StatusCode::INTERNAL);
  auto errs = helper_->DeleteCRDs(ctx_, kCluster, {"a.example.io", "b.example.io"});
  // Neither exists here: the first fails by injection, the second as not found.
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_EQ(errs[0].message(),
            "failed to remove crd a.example.io in the cluster edge-1: rpc error: code = Internal desc = boom");
  EXPECT_EQ(errs[1].code(), absl::StatusCode::kNotFound);
  auto reqs = member_.Requests<ext::DeleteCustomResourceDefinitionRequest>("Apiextensions/DeleteCustomResourceDefinition");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].name(), "b.example.io");
  EXPECT_EQ(reqs[1].cluster(), kCluster);
}

// A repository the refresh answers active is used at once; a failed refresh
// is only logged. Neither waits.
TEST_F(HelperTest, RefreshHelmRepoOfAnActiveRepoDoesNotWait) {
  const std::optional<grpc::StatusCode> cases[] = {std::nullopt, grpc::StatusCode::ALREADY_EXISTS,
                                                   grpc::StatusCode::INTERNAL};
  for (const auto& inject : cases) {
    if (inject) Inject("Addon/RefreshHelmRepo", *inject);
    // Runs on another thread because the fake clock stands still until it is advanced: a helper
    // that paused here would otherwise block the test for good.
    auto refresh = std::async(std::launch::async, [&] { helper_->RefreshHelmRepo(ctx_, kCluster, "addon"); });
    if (refresh.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "waited after a refresh";
      // Moves the fake time past the whole allowance, so a helper that is waiting gives up and
      // get() below can return; the test then fails instead of hanging.
      clock_->Advance(kRepoReadyTimeout);
    }
    refresh.get();
  }
  auto reqs = member_.Requests<addon::RefreshHelmRepoRequest>("Addon/RefreshHelmRepo");
  // One request per row: a refresh that failed is not sent again.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].name(), "addon");
  EXPECT_EQ(reqs[0].cluster(), kCluster);
  EXPECT_TRUE(member_.Requests<addon::GetHelmRepoRequest>("Addon/GetHelmRepo").empty());
}

// A repository not yet active is asked after again, an error counting as not
// yet, until it is active or the time is up.
TEST(WaitForActiveRepoTest, AsksUntilActiveOrTheDeadline) {
  struct Case {
    std::string name;
    std::vector<absl::StatusOr<addon::RepoPhase>> answers;  // the last one repeats
    bool active;
    size_t questions;
  };
  // In the last row the first question comes at once and one more follows each pause: 5 s / 100 ms
  // = 50 pauses, so 51 questions. In the second row the error counts as a question too, which
  // gives 3.
  const std::vector<Case> cases = {
      {"active at once", {addon::ACTIVE}, true, 1},
      {"after an error and an unknown phase", {absl::UnavailableError("down"), addon::UNKNOWN, addon::ACTIVE}, true, 3},
      {"never", {addon::UNKNOWN}, false, kRepoReadyTimeout / kRepoReadyPollInterval + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kubeclient::FakeClock clock;
    // Atomic because the test reads the count while the waiting call may be raising it.
    std::atomic<size_t> asked = 0;
    // The index stops at the last answer: with three answers the questions take 0, 1, 2, and then
    // 2 again.
    auto phase = [&] { return c.answers[std::min(asked++, c.answers.size() - 1)]; };
    testsupport::StoppableCall<bool> waited(
        [&](const std::stop_token& leave) { return WaitForActiveRepo({.cancel = leave}, clock, phase); });
    // One pause at a time: the clock moves once the next question waits.
    const bool ended = testsupport::WaitUntil([&] {
      if (waited.Ended()) return true;
      const size_t before = asked;
      // If nothing sleeps within 50 ms, this round ends with false and the outer WaitUntil tries
      // again, which also catches a call that has ended meanwhile.
      if (!clock.WaitForSleepers(1, std::chrono::milliseconds(50))) return false;
      // One step of fake time matches one pause, so the row that never turns active does not take
      // five real seconds.
      clock.Advance(kRepoReadyPollInterval);
      testsupport::WaitUntil([&] { return asked != before || waited.Ended(); });
      return waited.Ended();
    });
    ASSERT_TRUE(ended) << "the wait for the repository did not end";
    EXPECT_EQ(waited.Result(), c.active);
    EXPECT_EQ(asked, c.questions);
  }
  // A cancelled call stops asking.
  kubeclient::FakeClock clock;
  // The phase never turns active and this clock is never advanced, so only the cancellation can
  // end the wait.
  testsupport::StoppableCall<bool> waited([&](const std::stop_token& cancel) {
    return WaitForActiveRepo({.cancel = cancel}, clock, [] { return addon::UNKNOWN; });
  });
  // Stopping only once the call sleeps shows that a cancellation also ends a pause already begun.
  ASSERT_TRUE(clock.WaitForSleepers(1));
  waited.Stop();
  EXPECT_EQ(waited.Result(), false);
}

}  // namespace
}  // namespace vorn::integration::quarn
