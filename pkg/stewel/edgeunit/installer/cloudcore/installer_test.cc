/*
 * Runs the cloudcore installer against a sandbox member cluster and checks both sides of it: the
 * values stored with the release and the requests that reached the sandbox. The fixture supplies
 * the Helm helper, a fake policy source, the version mapper text and a record, and Make() builds
 * installers over them. Most cases start from Unit(), change one thing and compare a part of the
 * values, an error text or a yes-or-no answer. The journal of calls gathers across a test, so
 * counts and positions depend on what ran before.
 */
#include "pkg/stewel/edgeunit/installer/cloudcore/installer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "absl/strings/escaping.h"
#include "pkg/integration/quarn/testing/sandbox_member.h"
#include "sandbox/crds/register.h"
#include "sandbox/kube/seed.h"
#include "test/support/log_capture.h"
#include "pkg/stewel/edgeunit/installer/types/yaml_tree_test_util.h"

namespace vorn::stewel::edgeunit::installer::cloudcore {
namespace {

namespace v1alpha1 = api::crds::core::v1alpha1;
namespace v1beta1 = api::crds::core::v1beta1;
namespace addon = ::quarn::io::api::addon::v1alpha1;
namespace core = ::quarn::io::api::core::v1alpha1;
using integration::quarn::testing::NoWaitClock;
using integration::quarn::testing::SandboxMember;
using types::At;
using types::TreeDiff;


// Maps the version used by Unit() to a chart version and a mosquitto tag. The three texts differ
// ("v1.17.0", "1.17.0", "1.6.15"), so a mix-up between them shows in the assertions.
constexpr char kMapper[] = "v1.17.0: {chartVersion: 1.17.0, mosquitto: 1.6.15}\n";

// The baseline of the tests. The optional parts, such as the resource policy, the repository, the
// protocol types and the mqtt switch, stay unset, so installing it exercises the fallbacks. The
// five ports are all different, which makes a port written under the wrong key visible.
v1beta1::EdgeUnit Unit() {
  v1beta1::EdgeUnit u;
  u.metadata.name = "eu1";
  u.spec.cluster_ref = SandboxMember::kCluster;
  u.spec.kubeedge_version = "v1.17.0";
  u.spec.manage_type = "internal";
  u.spec.replicas = 2;
  u.spec.cloud_core_protocol.cloudcore_host = "10.0.0.1";
  u.spec.cloud_core_protocol.websocket_port = 30000;
  u.spec.cloud_core_protocol.quic_port = 30001;
  u.spec.cloud_core_protocol.http_server_port = 30002;
  u.spec.cloud_core_protocol.cloud_stream_port = 30003;
  u.spec.cloud_core_protocol.tunnel_port = 30004;
  return u;
}

// Its twelve amounts are distinct, from 1m to 12Mi, so a swapped request and limit, or a value
// that lands in the wrong component, cannot go unnoticed. The node limit of 7 differs from the 500
// of the default values.
v1alpha1::EdgeUnitResourcePolicy SmallPolicy() {
  v1alpha1::EdgeUnitResourcePolicy p;
  p.metadata.name = "small";
  p.spec.cloud_core.resources = {"1m", "2m", "3Mi", "4Mi"};  // requests cpu, limits cpu, requests mem, limits mem
  p.spec.cloud_core.node_limit = 7;
  p.spec.stewel.resources = {"5m", "6m", "7Mi", "8Mi"};
  p.spec.admission.resources = {"9m", "10m", "11Mi", "12Mi"};
  return p;
}

// Installers from Make() point at record_ and capture this in their callbacks, so they must not
// outlive the fixture. Each test gets a new fixture, hence an empty record.
class CloudCoreInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The two names are the Helm repositories that the tests install from: "addon" through the
    // configuration and "custom" through a unit's own repository. If the start fails, the fatal
    // assertion keeps the test body from running.
    ASSERT_TRUE(member_.Start({"addon", "custom"}).ok());
    helper_ = std::make_shared<integration::quarn::Helper>(
        integration::quarn::NewHelper(member_.Clients(), std::make_shared<NoWaitClock>()));
  }

  Installer Make() {
    return Installer(Options{
        .helm_helper = helper_,
        .edgeunit_config = {.kubeedge_helm_repo = "addon", .kubeedge_image_repo = "registry.io/kubeedge"},
        .get_resource_policy = [this](const kubeclient::Context&,
                                      const std::string& name) -> absl::StatusOr<v1alpha1::EdgeUnitResourcePolicy> {
          asked_policies_.push_back(name);
          // Any other name takes the not-found path, whose text InstallErrors expects at the end
          // of its wrapped message.
          if (name != "small") return absl::NotFoundError("edgeunitresourcepolicies \"" + name + "\" not found");
          return SmallPolicy();
        },
        .dynamic_data = [this](const std::string&) -> absl::StatusOr<std::string> { return mapper_text_; },
        .record = &record_});
  }

  // The values of the stored release, parsed.
  YAML::Node Installed() {
    // Reads the sandbox's stored release rather than a request, so it shows the result after an
    // update too. With no release the expectation fails and an empty node is returned, instead of
    // dereferencing an empty optional.
    auto release = member_.Quarn().Helm().Get(SandboxMember::kCluster, "kubeedge", "cloudcore");
    EXPECT_TRUE(release.has_value());
    return release ? YAML::Load(release->spec().values()) : YAML::Node();
  }

  SandboxMember member_;
  std::shared_ptr<integration::quarn::Helper> helper_;
  // Read by the callback at install time, so a test may replace it before or after calling Make().
  std::string mapper_text_ = kMapper;
  std::vector<std::string> asked_policies_;
  types::Record record_;
  kubeclient::Context ctx_;
};

// The complete values for Unit(). Replicas, address, ports and image tags come from the unit, the
// mosquitto tag 1.6.15 from the mapper, and the registry and the "kubeedge" prefix from the
// configured "registry.io/kubeedge". The rest is what the defaults supply. Both sides are parsed
// before they are compared, so layout and flow style carry no meaning, and a change to a default
// must be repeated here.
constexpr char kDefaultValues[] = R"(
global: {imageRegistry: registry.io}
cloudCore:
  replicaCount: 2
  hostNetWork: false
  image: {repository: kubeedge/cloudcore, tag: v1.17.0, pullPolicy: IfNotPresent, pullSecrets: []}
  securityContext: {privileged: true}
  labels: {k8s-app: kubeedge, kubeedge: cloudcore}
  annotations: {}
  affinity:
    nodeAffinity:
      requiredDuringSchedulingIgnoredDuringExecution:
        nodeSelectorTerms:
        - matchExpressions: [{key: node-role.kubernetes.io/edge, operator: DoesNotExist}]
  tolerations: []
  nodeSelector: {}
  resources: {limits: {cpu: 400m, memory: 512Mi}, requests: {cpu: 200m, memory: 256Mi}}
  modules:
    cloudHub:
      advertiseAddress: [10.0.0.1]
      dnsNames: [""]
      nodeLimit: 500
      websocket: {enable: true}
      quic: {enable: false, maxIncomingStreams: 0}
      https: {enable: true}
    cloudStream: {enable: true}
    dynamicController: {enable: true}
    router: {enable: true}
    taskManager: {enable: true}
  service:
    enable: true
    type: NodePort
    cloudhubNodePort: 30000
    cloudhubQuicNodePort: 30001
    cloudhubHttpsNodePort: 30002
    cloudstreamNodePort: 30003
    tunnelNodePort: 30004
    annotations: {}
iptablesManager:
  enable: true
  mode: external
  framework: legacy
  hostNetWork: true
  image:
    repository: kubeedge/iptables-manager
    nftRepository: kubeedge/iptables-manager-nft
    tag: v1.17.0
    pullPolicy: IfNotPresent
    pullSecrets: []
  securityContext: {capabilities: {add: [NET_ADMIN, NET_RAW]}}
  labels: {k8s-app: iptables-manager, kubeedge: iptables-manager}
  affinity:
    nodeAffinity:
      requiredDuringSchedulingIgnoredDuringExecution:
        nodeSelectorTerms:
        - matchExpressions: [{key: node-role.kubernetes.io/control-plane, operator: Exists}]
  tolerations:
  - {key: node-role.kubernetes.io/master, effect: NoSchedule}
  - {key: node-role.kubernetes.io/control-plane, effect: NoSchedule}
  nodeSelector: {}
  resources: {limits: {cpu: 200m, memory: 128Mi}, requests: {cpu: 100m, memory: 64Mi}}
controllerManager:
  enable: true
  image: {repository: kubeedge/stewel, tag: v1.17.0, pullPolicy: IfNotPresent, pullSecrets: []}
  labels: {k8s-app: stewel, kubeedge: stewel}
  affinity:
    nodeAffinity:
      requiredDuringSchedulingIgnoredDuringExecution:
        nodeSelectorTerms:
        - matchExpressions: [{key: node-role.kubernetes.io/edge, operator: DoesNotExist}]
  tolerations: []
  nodeSelector: {}
  resources: {limits: {cpu: 400m, memory: 256Mi}, requests: {cpu: 200m, memory: 128Mi}}
admission:
  enable: false
  replicaCount: 1
  certsSecretName: kubeedge-admission-secret
  image: {repository: kubeedge/admission, tag: v1.17.0, pullPolicy: IfNotPresent, pullSecrets: []}
  labels: {k8s-app: kubeedge-admission, kubeedge: kubeedge-admission}
  annoations: {}
  affinity:
    nodeAffinity:
      requiredDuringSchedulingIgnoredDuringExecution:
        nodeSelectorTerms:
        - matchExpressions: [{key: node-role.kubernetes.io/edge, operator: DoesNotExist}]
  tolerations: []
  nodeSelector: {}
  resources: {limits: {cpu: 200m, memory: 128Mi}, requests: {cpu: 100m, memory: 64Mi}}
mosquitto:
  enable: true
  image: {repository: kubeedge/eclipse-mosquitto, tag: 1.6.15, pullPolicy: IfNotPresent, pullSecrets: []}
  labels: {k8s-app: eclipse-mosquitto, kubeedge: eclipse-mosquitto}
  annotations: {}
  affinity:
    nodeAffinity:
      requiredDuringSchedulingIgnoredDuringExecution:
        nodeSelectorTerms:
        - matchExpressions: [{key: node-role.kubernetes.io/edge, operator: Exists}]
  tolerations:
  - {key: node-role.kubernetes.io/edge, effect: NoSchedule}
  resources: {limits: {cpu: 200m, memory: 128Mi}, requests: {cpu: 100m, memory: 64Mi}}
)";

TEST_F(CloudCoreInstallerTest, DefaultsInstallThenUpgrade) {
  Installer installer = Make();
  ASSERT_TRUE(installer.Install(ctx_, Unit()).ok());
  // TreeDiff returns a description of the differences; the empty text means that the trees agree.
  EXPECT_EQ(TreeDiff(Installed(), YAML::Load(kDefaultValues)), "");

  auto creates = member_.Requests<addon::CreateHelmReleaseRequest>("Addon/CreateHelmRelease");
  // Fatal, because the lines below index the first element.
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].repo(), "addon");
  EXPECT_EQ(creates[0].namespace_(), "kubeedge");
  EXPECT_EQ(creates[0].chart().chart_name(), "cloudcore");
  // The chart version comes from the mapper and lacks the "v" of the unit's KubeEdge version.
  EXPECT_EQ(creates[0].chart().version(), "1.17.0");
  // The namespace first, the repository refreshed before the release.
  std::vector<std::string> order;
  // Collected before the second install, so the list covers one fresh install alone. As the whole
  // list is compared, it also proves that no secret was written for a unit without credentials.
  // GetHelmRelease finds nothing here, and a create follows.
  for (const auto& call : member_.Quarn().Journal().Calls()) order.push_back(call.method);
  const std::vector<std::string> want = {
      "/quarn.io.api.v1alpha1.Core/GetNamespace",     "/quarn.io.api.v1alpha1.Core/CreateNamespace",
      "/quarn.io.api.v1alpha1.Addon/RefreshHelmRepo", "/quarn.io.api.v1alpha1.Addon/GetHelmRelease",
      "/quarn.io.api.v1alpha1.Addon/CreateHelmRelease"};
  EXPECT_EQ(order, want);

  // The same installer meets an existing release this time and must send an update. The replica
  // count going from 2 to 3 shows that the new values were stored.
  v1beta1::EdgeUnit changed = Unit();
  changed.spec.replicas = 3;
  ASSERT_TRUE(installer.Install(ctx_, changed).ok());
  EXPECT_EQ(Installed()["cloudCore"]["replicaCount"].as<int>(), 3);
  EXPECT_EQ(member_.CallCount("Addon/UpdateHelmRelease"), 1u);
}

// Each case edits a fresh Unit() and lists the subtrees that must change, plus some neighbours
// that must not. The order of the cases matters: the checks after the loop pick requests by
// position.
TEST_F(CloudCoreInstallerTest, ValuesFollowTheUnit) {
  struct Case {
    std::string name;
    std::function<void(v1beta1::EdgeUnit&)> edit;
    std::vector<std::pair<std::string, std::string>> want;  // path → YAML of the subtree
  };
  const Case cases[] = {
      {"customised repository with credentials",
       [](v1beta1::EdgeUnit& u) {
         // Both user name and password are given, so a secret is written and its name appears
         // under the images' pull secrets. The mosquitto image is checked as well, since the one
         // pull_secrets value serves several images.
         u.spec.customize_repository = v1beta1::CustomizeRepository{
             .helm_repo = "custom", .registry = "my.io", .username = "u", .password = "p",
             .kubeedge_image_repository = "mirror/kubeedge"};
       },
       {{"global", "{imageRegistry: my.io}"},
        {"cloudCore.image",
         "{repository: mirror/kubeedge/cloudcore, tag: v1.17.0, pullPolicy: IfNotPresent, pullSecrets: "
         "[{name: kubeedge-dockerconfig}]}"},
        {"mosquitto.image.pullSecrets", "[{name: kubeedge-dockerconfig}]"},
        {"iptablesManager.image.repository", "mirror/kubeedge/iptables-manager"}}},
      {"customised repository without password",
       [](v1beta1::EdgeUnit& u) {
         // A user name alone is not enough for a secret, so the pull secrets stay empty while the
         // repository prefix "m" still applies.
         u.spec.customize_repository = v1beta1::CustomizeRepository{
             .helm_repo = "custom", .registry = "my.io", .username = "u", .kubeedge_image_repository = "m"};
       },
       {{"cloudCore.image.pullSecrets", "[]"}, {"controllerManager.image.repository", "m/stewel"}}},
      {"resource policy",
       [](v1beta1::EdgeUnit& u) {
         // The policy reaches cloudcore, stewel and admission. The iptables manager and mosquitto
         // are listed with their default amounts to show that it leaves them alone.
         u.spec.resource_policy_ref = v1beta1::ResourcePolicyRef{.name = "small", .version = "core.vorn.io/v1alpha1"};
       },
       {{"cloudCore.resources", "{limits: {cpu: 2m, memory: 4Mi}, requests: {cpu: 1m, memory: 3Mi}}"},
        {"cloudCore.modules.cloudHub.nodeLimit", "7"},
        {"controllerManager.resources", "{limits: {cpu: 6m, memory: 8Mi}, requests: {cpu: 5m, memory: 7Mi}}"},
        {"admission.resources", "{limits: {cpu: 10m, memory: 12Mi}, requests: {cpu: 9m, memory: 11Mi}}"},
        {"iptablesManager.resources", "{limits: {cpu: 200m, memory: 128Mi}, requests: {cpu: 100m, memory: 64Mi}}"},
        {"mosquitto.resources", "{limits: {cpu: 200m, memory: 128Mi}, requests: {cpu: 100m, memory: 64Mi}}"}}},
      {"quic only, two hosts",
       [](v1beta1::EdgeUnit& u) {
         // An explicit list replaces the fallback, so websocket, on in the baseline, must now be
         // off.
         u.spec.cloud_core_protocol.protocol_types = std::vector<std::string>{"quic"};
         u.spec.cloud_core_protocol.cloudcore_host = "10.0.0.1,edge.example.io";
       },
       {{"cloudCore.modules.cloudHub.websocket.enable", "false"},
        {"cloudCore.modules.cloudHub.quic.enable", "true"},
        {"cloudCore.modules.cloudHub.advertiseAddress", "[10.0.0.1, edge.example.io]"}}},
      {"both protocols, no host",
       [](v1beta1::EdgeUnit& u) {
         u.spec.cloud_core_protocol.protocol_types = std::vector<std::string>{"websocket", "quic"};
         // The installer passes an empty address list here, and the rendered values show it as a
         // list with one empty text.
         u.spec.cloud_core_protocol.cloudcore_host = "";
       },
       {{"cloudCore.modules.cloudHub.websocket.enable", "true"},
        {"cloudCore.modules.cloudHub.quic.enable", "true"},
        {"cloudCore.modules.cloudHub.advertiseAddress", "[\"\"]"}}},
      {"mqtt off", [](v1beta1::EdgeUnit& u) { u.spec.kubeedge_mqtt_enable = false; }, {{"mosquitto.enable", "false"}}},
      {"version not mapped",
       [](v1beta1::EdgeUnit& u) { u.spec.kubeedge_version = "v9.9.9"; },
       {{"mosquitto.image.tag", "\"\""}, {"cloudCore.image.tag", "v9.9.9"}}},
      // A host text cannot reach other keys of the chart.
      {"host with a line break",
       [](v1beta1::EdgeUnit& u) { u.spec.cloud_core_protocol.cloudcore_host = "1.2.3.4\nhostNetWork: true"; },
       {{"cloudCore.modules.cloudHub.advertiseAddress", "[\"1.2.3.4\\nhostNetWork: true\"]"},
        {"cloudCore.hostNetWork", "false"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the release of the round before, so each install sends a create rather than an
    // update and creates[i] belongs to cases[i]. It also keeps values left from an earlier case
    // from satisfying this one.
    member_.Quarn().Helm().Uninstall(SandboxMember::kCluster, "kubeedge", "cloudcore");
    v1beta1::EdgeUnit unit = Unit();
    c.edit(unit);
    ASSERT_TRUE(Make().Install(ctx_, unit).ok());
    YAML::Node values = Installed();
    // The path is passed along as well so that a reported difference can say where in the values
    // it lies.
    for (const auto& [path, yaml] : c.want) EXPECT_EQ(TreeDiff(At(values, path), YAML::Load(yaml), path), "");
  }
  // The customised cases used their own Helm repository and the pull secret.
  auto creates = member_.Requests<addon::CreateHelmReleaseRequest>("Addon/CreateHelmRelease");
  // Index 0 is the customised repository with credentials.
  EXPECT_EQ(creates[0].repo(), "custom");
  auto secrets = member_.Requests<core::CreateSecretRequest>("Core/CreateSecret");
  // One secret across all the cases: the case with a user name but no password must not have added
  // a second.
  ASSERT_EQ(secrets.size(), 1u);
  EXPECT_NE(secrets[0].data().find("kubeedge-dockerconfig"), std::string::npos);
  // Version not mapped: an empty chart version.
  EXPECT_EQ(creates[6].chart().version(), "");
}

// Swaps the fixture's fake policy source for the real client set, so the policy is read over HTTP
// and decoded from its JSON form.
TEST_F(CloudCoreInstallerTest, PolicyFromTheManagementCluster) {
  sandbox::crds::RegisterProductResources(member_.Kube());
  // The same amounts as SmallPolicy(), under the names the API uses: what the C++ type calls
  // stewel is "controllerManager" here, as it is in the chart values.
  ASSERT_TRUE(sandbox::kube::SeedObject(member_.Kube().Management(), nlohmann::json::parse(R"({
    "apiVersion": "core.vorn.io/v1alpha1", "kind": "EdgeUnitResourcePolicy", "metadata": {"name": "small"},
    "spec": {"cloudcore": {"resources": {"requestsCPU": "1m", "limitsCPU": "2m", "requestsMemory": "3Mi",
                                         "limitsMemory": "4Mi"}, "nodeLimit": 7},
             "controllerManager": {"resources": {"requestsCPU": "5m", "limitsCPU": "6m", "requestsMemory": "7Mi",
                                                 "limitsMemory": "8Mi"}},
             "admission": {"resources": {"requestsCPU": "9m", "limitsCPU": "10m", "requestsMemory": "11Mi",
                                         "limitsMemory": "12Mi"}}}})"))
                  .ok());
  kubeclient::Config config;
  config.host = member_.Kube().URL();
  auto clients = api::crds::clientset::Clientset::NewForConfig(config);
  // Must hold before *clients is used below, since dereferencing a failed result would abort the
  // whole test program.
  ASSERT_TRUE(clients.ok()) << clients.status();
  // Written out instead of calling Make(), whose policy source is the fake one. Installer takes
  // its options by value, so this object serves both installs.
  Options options{.helm_helper = helper_,
                  .edgeunit_config = {.kubeedge_helm_repo = "addon", .kubeedge_image_repo = "registry.io/kubeedge"},
                  .get_resource_policy = ResourcePoliciesOf(*clients),
                  .dynamic_data = [](const std::string&) -> absl::StatusOr<std::string> { return std::string(kMapper); },
                  .record = &record_};
  v1beta1::EdgeUnit unit = Unit();
  unit.spec.resource_policy_ref = v1beta1::ResourcePolicyRef{.name = "small", .version = "core.vorn.io/v1alpha1"};
  ASSERT_TRUE(Installer(options).Install(ctx_, unit).ok());
  EXPECT_EQ(TreeDiff(At(Installed(), "controllerManager.resources"),
                     YAML::Load("{limits: {cpu: 6m, memory: 8Mi}, requests: {cpu: 5m, memory: 7Mi}}")),
            "");
  EXPECT_EQ(Installed()["cloudCore"]["modules"]["cloudHub"]["nodeLimit"].as<int>(), 7);

  // Just the name changes. The version stays valid, so the installer gets past its version check
  // and the failure comes from the lookup.
  unit.spec.resource_policy_ref->name = "big";
  absl::Status missing = Installer(options).Install(ctx_, unit);
  // The code of the lookup must survive both layers of wrapping, so that a caller can still tell a
  // missing policy from other failures.
  EXPECT_EQ(missing.code(), absl::StatusCode::kNotFound) << missing;
  // rfind with position 0 matches at the start alone, which makes this a prefix test. The cause
  // after the prefix is the server's wording and is left open.
  EXPECT_EQ(std::string(missing.message())
                .rfind("failed to full cloudcore resource helm values: failed to get edgeunit resource policy big: ", 0),
            0u)
      << missing;
}

// Each case breaks one step of Install and compares the whole message, so the prefix that each
// layer adds is part of what is checked.
TEST_F(CloudCoreInstallerTest, InstallErrors) {
  struct Case {
    std::string name;
    std::function<void(v1beta1::EdgeUnit&)> edit;
    std::string mapper;
    std::string inject;
    std::string want;
  };
  const Case cases[] = {
      {"policy version without group",
       [](v1beta1::EdgeUnit& u) { u.spec.resource_policy_ref = v1beta1::ResourcePolicyRef{"small", "v1alpha1"}; },
       kMapper, "", "failed to full cloudcore resource helm values: unsupportd edgeunit resource policy version v1alpha1"},
      {"policy missing",
       [](v1beta1::EdgeUnit& u) {
         // The version is accepted here, unlike in the case above, so the name reaches the policy
         // source and its not-found text ends the message.
         u.spec.resource_policy_ref = v1beta1::ResourcePolicyRef{"big", "core.vorn.io/v1alpha1"};
       },
       kMapper, "",
       "failed to full cloudcore resource helm values: failed to get edgeunit resource policy big: "
       "edgeunitresourcepolicies \"big\" not found"},
      {"bad mapper", [](v1beta1::EdgeUnit&) {}, "[1, 2]", "",
       "failed to get the KubeEdge version mapper: failed to unmarshal data to KubeEdgeVersionMapper: yaml: unmarshal "
       "errors:\n  cannot unmarshal into KubeEdgeVersionMapper"},
      {"secret write fails",
       [](v1beta1::EdgeUnit& u) {
         // The values are positional: Helm repository, registry, user name, password, image
         // repository. Both credentials are needed, or the secret request that is to fail would
         // not be sent.
         u.spec.customize_repository = v1beta1::CustomizeRepository{"custom", "my.io", "u", "p", "m"};
       },
       kMapper, "Core/CreateSecret",
       "failed to add kubeedge image secret: failed to create secret kubeedge-dockerconfig: rpc error: code = Internal "
       "desc = boom"},
      {"release write fails", [](v1beta1::EdgeUnit&) {}, kMapper, "Addon/CreateHelmRelease",
       "failed to create or update cloudcore helm release: failed to install helm release cloudcore: rpc error: code = "
       "Internal desc = boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set in every round, so the unreadable mapper text of one case does not carry over to the
    // next.
    mapper_text_ = c.mapper;
    // An empty text means that no call is made to fail: the case then fails through its unit or
    // its mapper text.
    if (!c.inject.empty()) {
      member_.Quarn().Journal().Inject({.method = c.inject, .code = grpc::StatusCode::INTERNAL, .message = "boom"});
    }
    v1beta1::EdgeUnit unit = Unit();
    c.edit(unit);
    EXPECT_EQ(Make().Install(ctx_, unit).message(), c.want);
  }
  // Holds after all the cases together: none of the failures, not even the one at the release
  // write itself, may leave a stored release.
  EXPECT_FALSE(member_.Quarn().Helm().Get(SandboxMember::kCluster, "kubeedge", "cloudcore").has_value());
}

// Compares edited copies of one recorded spec, one edit per case, then tries a unit that is never
// due and one that cannot be looked up.
TEST_F(CloudCoreInstallerTest, NeedInstallComparesWithTheRecordedSpec) {
  struct Case {
    std::string name;
    std::function<void(v1beta1::EdgeUnit&)> edit;
    bool want;
  };
  // The mqtt case shows that the specs are compared, not the rendered values: true is already the
  // chart default, yet unset and true differ. Likewise an empty customised repository differs from
  // none.
  const Case cases[] = {
      {"same", [](v1beta1::EdgeUnit&) {}, false},
      {"description only", [](v1beta1::EdgeUnit& u) { u.spec.description = "new"; }, false},
      {"replicas", [](v1beta1::EdgeUnit& u) { u.spec.replicas = 5; }, true},
      {"a port", [](v1beta1::EdgeUnit& u) { u.spec.cloud_core_protocol.tunnel_port = 1; }, true},
      {"deleteNamespace", [](v1beta1::EdgeUnit& u) { u.spec.delete_namespace = true; }, true},
      {"policy reference",
       [](v1beta1::EdgeUnit& u) { u.spec.resource_policy_ref = v1beta1::ResourcePolicyRef{"small", "x"}; }, true},
      {"mqtt set to its default", [](v1beta1::EdgeUnit& u) { u.spec.kubeedge_mqtt_enable = true; }, true},
      {"customised repository added", [](v1beta1::EdgeUnit& u) { u.spec.customize_repository = v1beta1::CustomizeRepository{}; },
       true},
  };
  Installer installer = Make();
  v1beta1::EdgeUnit recorded = Unit();
  // Recorded as "old" so that the case setting "new" is a real change of text, and must still give
  // false.
  recorded.spec.description = "old";
  auto first = installer.NeedInstall(ctx_, recorded);
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(*first) << "nothing recorded yet";
  // Stored by the test itself, because neither NeedInstall nor Install writes the record. The key
  // is the unit's name, "eu1", as NeedInstall builds it.
  ASSERT_TRUE(record_.Store({.name = "eu1"}, types::Item{recorded.spec}).ok());
  for (const Case& c : cases) {
    v1beta1::EdgeUnit unit = recorded;
    c.edit(unit);
    auto got = installer.NeedInstall(ctx_, unit);
    ASSERT_TRUE(got.ok()) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }

  v1beta1::EdgeUnit external = Unit();
  // No spec is recorded under this name, which would make a managed unit due. The answer false can
  // therefore come from the manage type alone.
  external.metadata.name = "other";
  external.spec.manage_type = "external";
  EXPECT_FALSE(*installer.NeedInstall(ctx_, external));

  v1beta1::EdgeUnit unnamed = Unit();
  // The manage type is still "internal", so the check goes on to the record, where the empty name
  // is refused as a key.
  unnamed.metadata.name = "";
  EXPECT_EQ(installer.NeedInstall(ctx_, unnamed).status().message(), "failed to get edgeunit record: invalid key");
}

// Installs, removes, then removes again in several ways to tell the failures that Uninstall
// returns from those it merely logs.
TEST_F(CloudCoreInstallerTest, UninstallRemovesEverything) {
  Installer installer = Make();
  v1beta1::EdgeUnit unit = Unit();
  unit.spec.manage_type = "external";  // removal runs in full all the same
  unit.spec.delete_namespace = true;
  // With credentials the install writes the image secret, which gives the removal a secret to
  // delete.
  unit.spec.customize_repository = v1beta1::CustomizeRepository{"custom", "my.io", "u", "p", "m"};
  ASSERT_TRUE(installer.Install(ctx_, unit).ok());
  // Drops the calls made by the install, so the counts below belong to the removal.
  member_.Quarn().Journal().Clear();

  ASSERT_TRUE(installer.Uninstall(ctx_, unit).ok());
  EXPECT_EQ(member_.CallCount("Core/DeleteSecret"), 1u);
  EXPECT_EQ(member_.CallCount("Addon/DeleteHelmRelease"), 1u);
  std::vector<std::string> crds;
  for (const auto& r : member_.Requests<::quarn::io::api::apiextensions::v1alpha1::DeleteCustomResourceDefinitionRequest>(
           "Apiextensions/DeleteCustomResourceDefinition")) {
    crds.push_back(r.name());
  }
  // Compares order as well as content: one request per definition, in the order of the list.
  EXPECT_EQ(crds, KubeedgeCRDs());
  EXPECT_EQ(member_.CallCount("Core/DeleteNamespace"), 1u);
  EXPECT_FALSE(member_.Quarn().Helm().Get(SandboxMember::kCluster, "kubeedge", "cloudcore").has_value());

  // Again: everything is gone; only the namespace removal fails, as not found.
  testsupport::LogCapture log;
  // The missing secret, release and definitions are passed over; the namespace removal is what
  // reports not found. The call below, with that removal switched off, succeeds on the same empty
  // cluster.
  absl::Status again = installer.Uninstall(ctx_, unit);
  EXPECT_EQ(again.code(), absl::StatusCode::kNotFound) << again;
  unit.spec.delete_namespace = false;
  EXPECT_TRUE(installer.Uninstall(ctx_, unit).ok());
  // Definitions that are gone already are logged, not as an error; a failure
  // of another kind is. Each entry stays on one line.
  EXPECT_TRUE(log.Texts(google::GLOG_ERROR).empty());
  // No code is given, and the text expected below shows that the call then fails as Internal.
  // Unlike not found, this is logged as an error, but Uninstall still returns OK.
  member_.Quarn().Journal().Inject({.method = "Apiextensions/DeleteCustomResourceDefinition", .message = "down"});
  EXPECT_TRUE(installer.Uninstall(ctx_, unit).ok());
  const auto errors = log.Texts(google::GLOG_ERROR);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("failed to delete crds edgeunit_name=eu1 error=\"[\\n  failed to remove crd "))
      << errors[0];
  EXPECT_NE(errors[0].find("rpc error: code = Internal desc = down"), std::string::npos) << errors[0];
  // Covers everything captured since the second removal, at any severity, not just the error
  // entry.
  for (const auto& line : log.Lines()) EXPECT_EQ(line.text.find('\n'), std::string::npos) << line.text;

  // Failing to look up the release is returned to the caller, in contrast to the failed
  // definitions above, so a release in an unknown state is not reported as removed.
  member_.Quarn().Journal().Inject({.method = "Addon/GetHelmRelease", .code = grpc::StatusCode::INTERNAL, .message = "x"});
  EXPECT_EQ(installer.Uninstall(ctx_, unit).message(),
            "failed to get helm release cloudcore: rpc error: code = Internal desc = x");
}

}  // namespace
}  // namespace vorn::stewel::edgeunit::installer::cloudcore
