/*
 * Runs the worker agent installer against a sandbox member cluster and checks both sides of its
 * work: the requests recorded in the journal and the release that the sandbox then holds. The
 * fixture starts the sandbox and builds one Helm helper on its clients; each test makes installers
 * on that helper with its own product version and image repository. Tests that count requests
 * clear the journal first when earlier steps have already filled it.
 */
#include "pkg/stewel/edgeunit/installer/workeragent/installer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "pkg/integration/quarn/testing/sandbox_member.h"
#include "pkg/stewel/edgeunit/installer/types/yaml_tree_test_util.h"

namespace vorn::stewel::edgeunit::installer::workeragent {
namespace {

namespace v1beta1 = api::crds::core::v1beta1;
namespace addon = ::quarn::io::api::addon::v1alpha1;
namespace ext = ::quarn::io::api::apiextensions::v1alpha1;
using integration::quarn::testing::NoWaitClock;
using integration::quarn::testing::SandboxMember;
using types::TreeDiff;


// The cluster reference has to be the sandbox's own cluster, because the installer takes its
// target from there.
v1beta1::EdgeUnit Unit() {
  v1beta1::EdgeUnit u;
  u.metadata.name = "eu1";
  u.spec.cluster_ref = SandboxMember::kCluster;
  // Plays no part for the agent.
  u.spec.customize_repository = v1beta1::CustomizeRepository{"custom", "my.io", "u", "p", "m"};
  return u;
}

class WorkerAgentInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a sandbox
    // that did not start. The name "vorn" is the one Make sets as the Helm repository.
    ASSERT_TRUE(member_.Start({"vorn"}).ok());
    helper_ = std::make_shared<integration::quarn::Helper>(
        integration::quarn::NewHelper(member_.Clients(), std::make_shared<NoWaitClock>()));
  }
  Installer Make(const std::string& version, const std::string& image_repo = "registry.io/vorn") {
    return Installer(Options{.helm_helper = helper_,
                             .edgeunit_config = {.vorn_helm_repo = "vorn", .vorn_image_repo = image_repo},
                             .vorn_version = version});
  }
  // Parses the values stored with the release, so the tests see what arrived in the cluster and
  // not what the installer meant to send. A missing release is recorded as a failure and yields a
  // null node, which lets the test go on without dereferencing an empty optional.
  YAML::Node Installed() {
    auto release = member_.Quarn().Helm().Get(SandboxMember::kCluster, "vorn-system", "vorn-workeragent");
    EXPECT_TRUE(release.has_value());
    return release ? YAML::Load(release->spec().values()) : YAML::Node();
  }

  // Declared before helper_, which is built on its clients, so the helper pointer is released
  // before the sandbox is destroyed.
  SandboxMember member_;
  std::shared_ptr<integration::quarn::Helper> helper_;
  kubeclient::Context ctx_;
};

TEST_F(WorkerAgentInstallerTest, InstallsOnceWithTheProductVersion) {
  Installer installer = Make("v0.12.0");
  auto need = installer.NeedInstall(ctx_, Unit());
  ASSERT_TRUE(need.ok());
  EXPECT_TRUE(*need);
  ASSERT_TRUE(installer.Install(ctx_, Unit()).ok());
  // Compares the whole tree in both directions, so an additional key fails as well as a missing
  // one. The storageClass must be quoted in the expected text: a plain empty value would load as
  // null and differ in kind from the empty string.
  EXPECT_EQ(TreeDiff(Installed(), YAML::Load(R"(
global: {imageRegistry: registry.io, imagePullSecrets: [], imagePullPolicy: IfNotPresent, storageClass: "", rbac: true}
workeragent:
  name: vorn-workeragent
  replicaCount: 1
  repository: vorn/vorn-workeragent
  tag: v0.12.0
  resources: {limits: {cpu: 400m, memory: 256Mi}, requests: {cpu: 200m, memory: 128Mi}}
  nodeSelector: {}
  tolerations: []
  affinity:
    nodeAffinity:
      requiredDuringSchedulingIgnoredDuringExecution:
        nodeSelectorTerms:
        - matchExpressions: [{key: node-role.kubernetes.io/edge, operator: DoesNotExist}]
  podAnnotations: {}
  podSecurityContext: {}
  securityContext: {}
  service: {type: ClusterIP, admissionPort: 7001}
)")),
            "");
  auto creates = member_.Requests<addon::CreateHelmReleaseRequest>("Addon/CreateHelmRelease");
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].repo(), "vorn");
  EXPECT_EQ(creates[0].namespace_(), "vorn-system");
  EXPECT_EQ(creates[0].chart().chart_name(), "vorn-workeragent");
  // The chart version has lost its "v", while the image tag in the values above keeps it.
  EXPECT_EQ(creates[0].chart().version(), "0.12.0");

  // Present in any state: never installed again, a new product version included.
  need = Make("v0.13.0").NeedInstall(ctx_, Unit());
  // ASSERT guards the dereference below; reading the value of a failed StatusOr would abort the
  // test program.
  ASSERT_TRUE(need.ok());
  EXPECT_FALSE(*need);
}

TEST_F(WorkerAgentInstallerTest, VersionAndRepositoryForms) {
  struct Case {
    std::string version;
    std::string image_repo;
    std::string chart_version, tag, registry, repository;
  };
  // The last path segment is the repository and what precedes it is the registry: "a.io/b/vorn"
  // splits into "a.io/b" and "vorn". A bare "vorn" leaves the registry empty.
  const Case cases[] = {
      {"v0.12.0", "a.io/b/vorn", "0.12.0", "v0.12.0", "a.io/b", "vorn/vorn-workeragent"},
      {"0.12.0", "a.io/vorn", "0.12.0", "0.12.0", "a.io", "vorn/vorn-workeragent"},
      {"v1", "vorn", "1", "v1", "", "vorn/vorn-workeragent"},
  };
  for (const Case& c : cases) {
    // Both the journal and the release outlive a loop pass. Clearing them lets each case expect
    // exactly one create request, with no release left from the case before.
    member_.Quarn().Journal().Clear();
    member_.Quarn().Helm().Uninstall(SandboxMember::kCluster, "vorn-system", "vorn-workeragent");
    ASSERT_TRUE(Make(c.version, c.image_repo).Install(ctx_, Unit()).ok());
    auto creates = member_.Requests<addon::CreateHelmReleaseRequest>("Addon/CreateHelmRelease");
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].chart().version(), c.chart_version);
    YAML::Node values = Installed();
    EXPECT_EQ(values["workeragent"]["tag"].Scalar(), c.tag);
    EXPECT_EQ(values["global"]["imageRegistry"].Scalar(), c.registry);
    EXPECT_EQ(values["workeragent"]["repository"].Scalar(), c.repository);
  }
}

TEST_F(WorkerAgentInstallerTest, ErrorsAndUninstall) {
  Installer installer = Make("v0.12.0");
  member_.Quarn().Journal().Inject({.method = "Addon/GetHelmRelease", .code = grpc::StatusCode::INTERNAL, .message = "x"});
  // The same prefix appears twice: NeedInstall adds the outer one to a status from the helper that
  // already carries it.
  EXPECT_EQ(installer.NeedInstall(ctx_, Unit()).status().message(),
            "failed to get helm release vorn-workeragent: failed to get helm release vorn-workeragent: rpc error: code = "
            "Internal desc = x");
  // The injected error hits one call: the Install below fails, and the next one succeeds without
  // any reset.
  member_.Quarn().Journal().Inject({.method = "Addon/CreateHelmRelease", .code = grpc::StatusCode::INTERNAL, .message = "y"});
  EXPECT_EQ(installer.Install(ctx_, Unit()).message(),
            "failed to create or update helm release vorn-workeragent: failed to install helm release vorn-workeragent: "
            "rpc error: code = Internal desc = y");

  ASSERT_TRUE(installer.Install(ctx_, Unit()).ok());
  // Drops the requests made so far, so the counts below cover Uninstall alone.
  member_.Quarn().Journal().Clear();
  v1beta1::EdgeUnit unit = Unit();
  unit.spec.delete_namespace = true;
  ASSERT_TRUE(installer.Uninstall(ctx_, unit).ok());
  EXPECT_EQ(member_.CallCount("Addon/DeleteHelmRelease"), 1u);
  std::vector<std::string> crds;
  for (const auto& r : member_.Requests<ext::DeleteCustomResourceDefinitionRequest>(
           "Apiextensions/DeleteCustomResourceDefinition")) {
    crds.push_back(r.name());
  }
  // Vector equality also checks the order: the definitions are deleted in the order in which
  // WorkerClusterCRDs lists them.
  EXPECT_EQ(crds, WorkerClusterCRDs());
  // The request is expected because delete_namespace was set on the unit; at(0) throws if none was
  // sent, which fails the test.
  EXPECT_EQ(member_.Requests<::quarn::io::api::core::v1alpha1::DeleteNamespaceRequest>("Core/DeleteNamespace").at(0).name(),
            "vorn-system");
  EXPECT_FALSE(member_.Quarn().Helm().Get(SandboxMember::kCluster, "vorn-system", "vorn-workeragent").has_value());
}

}  // namespace
}  // namespace vorn::stewel::edgeunit::installer::workeragent
