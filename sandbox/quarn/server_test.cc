// The stand-in through a standard gRPC client with the service definitions,
// over the sandbox Kubernetes API server on loopback.
#include "sandbox/quarn/server.h"

#include <gtest/gtest.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "pkg/kubeclient/client/config.h"
#include "pkg/kubeclient/client/dynamic_client.h"
#include "pkg/utils/grpc/http2_transport.h"
#include "quarn.io/api/v1alpha1/quarn_addon.client.h"
#include "quarn.io/api/v1alpha1/quarn_apiextensions.client.h"
#include "quarn.io/api/v1alpha1/quarn_apps.client.h"
#include "quarn.io/api/v1alpha1/quarn_batch.client.h"
#include "quarn.io/api/v1alpha1/quarn_cluster.client.h"
#include "quarn.io/api/v1alpha1/quarn_core.client.h"
#include "quarn.io/api/v1alpha1/quarn_networking.client.h"
#include "sandbox/kube/api_server.h"
#include "sandbox/kube/seed.h"

namespace vorn::sandbox::quarn {
namespace {

namespace v1 = ::quarn::io::api::v1alpha1;
namespace core = ::quarn::io::api::core::v1alpha1;
namespace apps = ::quarn::io::api::apps::v1alpha1;
namespace batch = ::quarn::io::api::batch::v1alpha1;
namespace addon = ::quarn::io::api::addon::v1alpha1;
namespace cl = ::quarn::io::api::clusters::v1alpha1;
namespace ext = ::quarn::io::api::apiextensions::v1alpha1;

// Drives the quarn server end to end, with fresh servers for each test. The fixture starts a
// Kubernetes API server holding one member cluster, seeds three nodes, starts the quarn server
// against its URL and registers the cluster record there. A test then sends requests through the
// generated clients and checks status codes and decoded messages. State that the clients do not
// set up or expose is reached directly: cluster objects through the API server, and charts, repos
// and journaled calls through the quarn server's accessors. Calls within a test share that state,
// so their order matters.
constexpr char kCluster[] = "edge-1";

// Builds just enough of a Node for the tests to read back. The address ends in the length of the
// name, so "edge-bb" gets 10.0.0.7. In the initializer, the extra brace layer around an address or
// a condition makes a one-element array instead of an object.
Json Node(const std::string& name, bool edge, const std::string& ready) {
  Json n = {{"apiVersion", "v1"},
            {"kind", "Node"},
            {"metadata", {{"name", name}, {"labels", Json::object()}}},
            {"status",
             {{"addresses", {{{"type", "InternalIP"}, {"address", "10.0.0." + std::to_string(name.size())}}}},
              {"nodeInfo", {{"kubeletVersion", "v1.27.6"}}},
              {"conditions", {{{"type", "Ready"}, {"status", ready}}}}}}};
  // A role is marked by the presence of the label key, with an empty value, as Kubernetes does.
  // The selector cases below depend on both points: a bare key must match, and so must "key=".
  if (edge) n["metadata"]["labels"]["node-role.kubernetes.io/edge"] = "";
  else n["metadata"]["labels"]["node-role.kubernetes.io/control-plane"] = "";
  return n;
}

// Holds one running pair of servers and a client per service. A fatal assertion in SetUp keeps the
// test body from running, so the tests use these pointers without checking them.
class QuarnServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The member cluster is named here, before anything asks for it; the seeding below and the
    // record put into the quarn server use the same name.
    auto kube = kube::ApiServer::Start({.member_clusters = {kCluster}});
    ASSERT_TRUE(kube.ok()) << kube.status();
    kube_ = std::move(*kube);
    auto& member = kube_->MemberCluster(kCluster);
    // One ready edge node, one edge node that is not ready and one control-plane node: enough to
    // tell a selector that filters from one that returns everything.
    for (const auto& n : {Node("edge-a", true, "True"), Node("edge-bb", true, "False"), Node("master", false, "True")}) {
      ASSERT_TRUE(kube::SeedObject(member, n).ok());
    }
    // Started second because it needs the URL that the API server has only once it is running.
    // With auto_ready set, installing a release of a registered chart also creates that chart's
    // workloads, which the Helm test relies on.
    auto server = Server::Start({.kube_url = kube_->URL(), .auto_ready = true});
    ASSERT_TRUE(server.ok()) << server.status();
    server_ = std::move(*server);
    // The cluster record is kept apart from the Kubernetes objects: the API server holds the
    // nodes, while this entry gives the quarn server a cluster of that name in phase Running.
    cl::Cluster c;
    c.mutable_metadata()->set_name(kCluster);
    c.mutable_status()->set_phase(cl::Running);
    server_->Clusters().Put(c);
    // One transport to the server's address is shared by the seven clients. Calling value()
    // without a check means a failure to create it ends the test run rather than one test.
    auto transport =
        utils::grpc::NewHttp2Transport(server_->Address()).value();
    core_ = v1::NewCoreClient(transport);
    apps_ = v1::NewAppsClient(transport);
    batch_ = v1::NewBatchClient(transport);
    addon_ = v1::NewAddonClient(transport);
    cluster_ = v1::NewClusterClient(transport);
    ext_ = v1::NewApiextensionsClient(transport);
    networking_ = v1::NewNetworkingClient(transport);
  }

  // Members are destroyed in reverse order: the clients first, then the quarn server, and last the
  // API server that it talks to. Keep kube_ declared before server_.
  std::unique_ptr<kube::ApiServer> kube_;
  std::unique_ptr<Server> server_;
  std::unique_ptr<v1::CoreClient> core_;
  std::unique_ptr<v1::AppsClient> apps_;
  std::unique_ptr<v1::BatchClient> batch_;
  std::unique_ptr<v1::AddonClient> addon_;
  std::unique_ptr<v1::ClusterClient> cluster_;
  std::unique_ptr<v1::ApiextensionsClient> ext_;
  std::unique_ptr<v1::NetworkingClient> networking_;
};

// Covers selector, paging and name filter on the same three nodes, then checks how one Node is
// mapped into the response message.
TEST_F(QuarnServerTest, ListNodesFiltersBySelectorAndPages) {
  // The first two rows pass page -1 with the largest int32 size, and 0 with 0; both return the
  // full match. The third shows that a comma means "and": no node has both roles, so the total is
  // 0. In the last, an empty selector matches three nodes, and page 2 of size 1 holds just the
  // second, "edge-bb", while the total stays 3. Pages count from 1, and the total is taken before
  // paging.
  struct Case {
    std::string selector;
    int page, size;
    std::vector<std::string> names;
    int total;
  } cases[] = {
      {"node-role.kubernetes.io/edge", -1, 2147483647, {"edge-a", "edge-bb"}, 2},
      {"node-role.kubernetes.io/edge=", 0, 0, {"edge-a", "edge-bb"}, 2},
      {"node-role.kubernetes.io/edge,node-role.kubernetes.io/control-plane", 0, 0, {}, 0},
      {"", 2, 1, {"edge-bb"}, 3},
  };
  for (const auto& c : cases) {
    // A new call context for each request, as elsewhere in these tests; none is used for two
    // calls.
    utils::grpc::ClientCall ctx;
    core::ListNodesRequest req;
    req.set_cluster(kCluster);
    req.set_label_selector(c.selector);
    req.set_page(c.page);
    req.set_page_size(c.size);
    core::ListNodesResponse resp;
    ASSERT_TRUE(core_->ListNodes(&ctx, req, &resp).ok()) << c.selector;
    std::vector<std::string> names;
    for (const auto& n : resp.items()) names.push_back(n.metadata().name());
    // Compared as ordered vectors, so the order of the items is checked along with their names.
    EXPECT_EQ(names, c.names) << c.selector;
    EXPECT_EQ(resp.pagination().total(), c.total) << c.selector;
  }
  utils::grpc::ClientCall ctx;
  core::ListNodesRequest req;
  req.set_cluster(kCluster);
  // The name narrows the list to one node; selector, page and size keep their proto3 defaults,
  // empty and 0.
  req.set_name("edge-a");
  core::ListNodesResponse resp;
  ASSERT_TRUE(core_->ListNodes(&ctx, req, &resp).ok());
  ASSERT_EQ(resp.items_size(), 1);
  const auto& n = resp.items(0);
  // The seeded Node carries no cluster name, so this value has to be filled in by the server.
  EXPECT_EQ(n.metadata().cluster(), kCluster);
  // Derived from the node's conditions: "edge-a" was seeded with Ready set to "True".
  EXPECT_EQ(n.status().status().phase(), core::Ready);
  EXPECT_EQ(n.status().addresses(0).type(), "InternalIP");
  EXPECT_EQ(n.status().system_info().kubelet_version(), "v1.27.6");
}

// An unknown cluster answers NotFound. For the known one, the returned kubeconfig is not compared
// as text but used: it is parsed, turned into a client and made to fetch a node.
TEST_F(QuarnServerTest, ClustersAndKubeconfigsPointAtTheSandboxApi) {
  {
    utils::grpc::ClientCall ctx;
    cl::GetClusterRequest req;
    req.set_name("nowhere");
    cl::Cluster resp;
    EXPECT_EQ(cluster_->GetCluster(&ctx, req, &resp).code(), absl::StatusCode::kNotFound);
  }
  utils::grpc::ClientCall ctx;
  cl::GetClusterKubeConfigRequest req;
  req.set_cluster(kCluster);
  cl::GetClusterKubeConfigResponse resp;
  ASSERT_TRUE(cluster_->GetClusterKubeConfig(&ctx, req, &resp).ok());
  auto config = kubeclient::ConfigFromKubeconfig(resp.kube_config_string());
  ASSERT_TRUE(config.ok()) << config.status();
  auto dyn = kubeclient::DynamicClient::NewForConfig(*config);
  ASSERT_TRUE(dyn.ok());
  // The empty group is the Kubernetes core group, where nodes live. Nodes are cluster-scoped, so
  // the read below gives a name and no namespace.
  auto nodes = dyn->get()->Resource({"", "v1", "nodes"});
  ASSERT_TRUE(nodes.ok());
  // "master" was seeded straight into the member cluster, so finding it shows that the kubeconfig
  // leads to that cluster's objects.
  auto master = nodes->Get(kubeclient::Context::Background(), "master", {});
  ASSERT_TRUE(master.ok()) << master.status();
  EXPECT_EQ((*master)["metadata"]["name"], "master");
}

// Takes one object, "sensor", through create, two patches, list and delete. Each block depends on
// what the one before it left behind.
TEST_F(QuarnServerTest, CustomResourcesWithJsonAndMergePatches) {
  Json crd = Json::parse(R"({"apiVersion": "apiextensions.k8s.io/v1", "kind": "CustomResourceDefinition",
    "metadata": {"name": "devices.devices.kubeedge.io"},
    "spec": {"group": "devices.kubeedge.io", "scope": "Namespaced",
             "names": {"kind": "Device", "plural": "devices", "singular": "device", "listKind": "DeviceList"},
             "versions": [{"name": "v1beta1", "served": true, "storage": true}]}})");
  // The definition has to be in the cluster first, since it is what makes the devices resource
  // exist there.
  ASSERT_TRUE(kube::SeedObject(kube_->MemberCluster(kCluster), crd).ok());
  // Fills the five fields that locate the resource. It is a generic lambda because the request
  // types are unrelated classes that merely share these setters; set_namespace_ ends in an
  // underscore because namespace is a C++ keyword.
  auto base = [](auto& req) {
    req.set_cluster(kCluster);
    req.set_group("devices.kubeedge.io");
    req.set_version("v1beta1");
    req.set_resource("devices");
    req.set_namespace_("default");
  };
  {
    utils::grpc::ClientCall ctx;
    ext::CreateCustomResourceRequest req;
    base(req);
    req.set_data(R"({"apiVersion":"devices.kubeedge.io/v1beta1","kind":"Device","metadata":{"name":"sensor","labels":{"a":"1"}},"spec":{"x":1,"keep":true}})");
    ext::CreateCustomResourceResponse resp;
    ASSERT_TRUE(ext_->CreateCustomResource(&ctx, req, &resp).ok());
    // The posted body names no namespace, so "default" can only have come from the request field.
    EXPECT_EQ(Json::parse(resp.data())["metadata"]["namespace"], "default");
  }
  // The spec starts as {"x":1,"keep":true}. The merge patch sets x to 2 and, because null means
  // removal, drops keep, leaving {"x":2}. The JSON patch then adds y, giving {"x":2,"y":"z"}, the
  // value the list below expects.
  struct Patch {
    ext::PatchCustomResourceRequest::PatchType type;
    std::string body;
  } patches[] = {{ext::PatchCustomResourceRequest::PATCH_TYPE_MERGE, R"({"spec":{"x":2,"keep":null}})"},
                 {ext::PatchCustomResourceRequest::PATCH_TYPE_JSON, R"([{"op":"add","path":"/spec/y","value":"z"}])"}};
  // The patches apply in table order to the same stored object; the second works on the result of
  // the first.
  for (const auto& p : patches) {
    utils::grpc::ClientCall ctx;
    ext::PatchCustomResourceRequest req;
    base(req);
    req.set_name("sensor");
    req.set_patch_type(p.type);
    req.set_data(p.body);
    ext::PatchCustomResourceResponse resp;
    ASSERT_TRUE(ext_->PatchCustomResource(&ctx, req, &resp).ok()) << p.body;
  }
  {
    utils::grpc::ClientCall ctx;
    ext::ListCustomResourcesRequest req;
    base(req);
    req.set_show_detail(true);
    req.set_page(-1);
    req.set_page_size(2147483647);
    ext::ListCustomResourcesResponse resp;
    ASSERT_TRUE(ext_->ListCustomResources(&ctx, req, &resp).ok());
    ASSERT_EQ(resp.items_size(), 1);
    EXPECT_EQ(resp.items(0).kind(), "Device");
    EXPECT_EQ(resp.items(0).labels().at("a"), "1");
    // The item carries the object as JSON text, so it is parsed before comparing; key order and
    // spacing do not matter.
    Json spec = Json::parse(resp.items(0).data())["spec"];
    EXPECT_EQ(spec, Json::parse(R"({"x":2,"y":"z"})"));
    EXPECT_EQ(resp.pagination().total(), 1);
  }
  // The same request is sent twice. The first removes the object, and the second must answer
  // NotFound rather than succeed again.
  for (absl::StatusCode want : {absl::StatusCode::kOk, absl::StatusCode::kNotFound}) {
    utils::grpc::ClientCall ctx;
    ext::DeleteCustomResourceRequest req;
    base(req);
    req.set_name("sensor");
    google::protobuf::Empty resp;
    EXPECT_EQ(ext_->DeleteCustomResource(&ctx, req, &resp).code(), want);
  }
}

// Follows one release from absent to installed, duplicated, listed and removed, and checks the
// Deployment that comes and goes with it.
TEST_F(QuarnServerTest, HelmReleasesAreRecordsAndAutoReadyMakesWorkloads) {
  HelmRepo repo;
  repo.mutable_metadata()->set_name("addon");
  server_->Helm().PutRepo(repo);
  // The manifest already reports one ready replica, and that status is what the listing shows
  // later. It has no namespace; the object turns up in the release's namespace.
  Json deployment = Json::parse(R"({"apiVersion": "apps/v1", "kind": "Deployment", "metadata": {"name": "cloudcore"},
    "spec": {"replicas": 1, "selector": {"matchLabels": {"app": "cloudcore"}}},
    "status": {"replicas": 1, "readyReplicas": 1, "availableReplicas": 1}})");
  // Keyed by the chart name, which is also the chart name in the create request below.
  server_->Helm().AddChartWorkloads({"cloudcore", {deployment}});

  // Checks the code with EXPECT because ASSERT needs a function that returns void, and this lambda
  // returns the release. With any code but OK the message returned is of no use.
  auto get = [&](absl::StatusCode want) {
    utils::grpc::ClientCall ctx;
    addon::GetHelmReleaseRequest req;
    req.set_cluster(kCluster);
    req.set_namespace_("kubeedge");
    req.set_name("cloudcore");
    addon::HelmRelease resp;
    EXPECT_EQ(addon_->GetHelmRelease(&ctx, req, &resp).code(), want);
    return resp;
  };
  get(absl::StatusCode::kNotFound);
  addon::CreateHelmReleaseRequest create;
  create.set_cluster(kCluster);
  create.set_namespace_("kubeedge");
  create.set_repo("addon");
  // Nothing in this test makes the "kubeedge" namespace beforehand; the request asks for it to be
  // created.
  create.set_create_namespace(true);
  create.mutable_chart()->set_chart_name("cloudcore");
  create.mutable_chart()->set_release_name("cloudcore");
  create.mutable_chart()->set_version("1.17.0");
  create.mutable_chart()->set_values("cloudCore: {}\n");
  {
    utils::grpc::ClientCall ctx;
    addon::CreateHelmReleaseResponse resp;
    ASSERT_TRUE(addon_->CreateHelmRelease(&ctx, create, &resp).ok());
  }
  {
    utils::grpc::ClientCall ctx;
    addon::CreateHelmReleaseResponse resp;
    // The same request again: a release name already present in the namespace is refused, not
    // upgraded.
    EXPECT_EQ(addon_->CreateHelmRelease(&ctx, create, &resp).code(), absl::StatusCode::kAlreadyExists);
  }
  addon::HelmRelease release = get(absl::StatusCode::kOk);
  EXPECT_EQ(release.status().summary().state(), addon::deployed);
  EXPECT_EQ(release.spec().chart().metadata().version(), "1.17.0");
  // The values text comes back byte for byte, including the final newline.
  EXPECT_EQ(release.spec().values(), "cloudCore: {}\n");
  {
    utils::grpc::ClientCall ctx;
    apps::ListDeploymentsRequest req;
    req.set_cluster(kCluster);
    req.set_namespace_("kubeedge");
    apps::ListDeploymentsResponse resp;
    ASSERT_TRUE(apps_->ListDeployments(&ctx, req, &resp).ok());
    ASSERT_EQ(resp.items_size(), 1);
    EXPECT_EQ(resp.items(0).status().readyreplicas(), 1);
    // The state is worked out from the Deployment, which wants one replica and has one ready.
    EXPECT_EQ(resp.items(0).status().state(), ::quarn::io::api::types::Running);
  }
  {
    utils::grpc::ClientCall ctx;
    addon::ListHelmReleasesRequest req;
    req.set_cluster(kCluster);
    req.set_page(-1);
    req.set_page_size(2147483647);
    addon::ListHelmReleasesResponse resp;
    ASSERT_TRUE(addon_->ListHelmReleases(&ctx, req, &resp).ok());
    ASSERT_EQ(resp.items_size(), 1);
    EXPECT_EQ(resp.items(0).spec().chart().metadata().name(), "cloudcore");
  }
  for (absl::StatusCode want : {absl::StatusCode::kOk, absl::StatusCode::kNotFound}) {
    utils::grpc::ClientCall ctx;
    addon::DeleteHelmReleaseRequest req;
    req.set_cluster(kCluster);
    req.set_namespace_("kubeedge");
    req.set_name("cloudcore");
    addon::DeleteHelmReleaseResponse resp;
    EXPECT_EQ(addon_->DeleteHelmRelease(&ctx, req, &resp).code(), want);
  }
  // Asks the member cluster itself rather than the quarn server: removing the release must delete
  // the Deployment it created, not just the record. The result carries an HTTP-style code, hence
  // 404.
  auto gone = kube_->MemberCluster(kCluster).Get(*kube_->MemberCluster(kCluster).Find("apps", "v1", "deployments"),
                                                 "kubeedge", "cloudcore");
  EXPECT_EQ(gone.code, 404);
}

// As Helm installs a chart's crds/: made when absent, kept on uninstall,
// never replaced; one the cluster refuses fails the install.
TEST_F(QuarnServerTest, InstallingAChartCreatesItsMissingDefinitions) {
  HelmRepo repo;
  repo.mutable_metadata()->set_name("addon");
  server_->Helm().PutRepo(repo);
  // A definition's name must be its plural and group joined by a dot, such as
  // "widgets.batch.vorn.io". The lambda keeps that rule, so changing the name afterwards is enough
  // to make a definition invalid.
  auto crd = [](const std::string& plural, const std::string& version) {
    return Json{{"apiVersion", "apiextensions.k8s.io/v1"},
                {"kind", "CustomResourceDefinition"},
                {"metadata", {{"name", plural + ".batch.vorn.io"}}},
                {"spec",
                 {{"group", "batch.vorn.io"},
                  {"scope", "Cluster"},
                  {"names", {{"kind", "Widget"}, {"plural", plural}, {"singular", "widget"}}},
                  {"versions", {{{"name", version}, {"served", true}, {"storage", true}}}}}}};
  };
  server_->Helm().AddChartWorkloads({"agent", {}, {crd("widgets", "v1alpha1")}});
  Json refused = crd("gadgets", "v1alpha1");
  // Breaks the name rule on purpose, so the cluster refuses the object when the chart is
  // installed.
  refused["metadata"]["name"] = "not-the-plural.batch.vorn.io";
  server_->Helm().AddChartWorkloads({"broken", {}, {refused}});
  auto& member = kube_->MemberCluster(kCluster);
  const auto crds = *member.Find("apiextensions.k8s.io", "v1", "customresourcedefinitions");
  // Reads the definition anew at each call and returns its first version name. If the read fails
  // it returns the code as text, so a missing definition shows up as "404" in the failed
  // comparison.
  auto stored_version = [&] {
    kube::Result r = member.Get(crds, "", "widgets.batch.vorn.io");
    return r.code == 200 ? r.body["spec"]["versions"][0].value("name", "") : std::to_string(r.code);
  };
  // Goes straight to the Helm store and not through gRPC, so the outcome is a grpc::Status. The
  // chart name doubles as the release name.
  auto install = [&](const std::string& chart) {
    ReleaseInstall in{
        .cluster = kCluster, .namespace_ = "default", .repo = "addon", .chart = chart, .release = chart, .create_namespace = true};
    return server_->Helm().Install(in);
  };
  auto uninstall = [&] { return server_->Helm().Uninstall(kCluster, "default", "agent").ok(); };

  ASSERT_TRUE(install("agent").ok());
  EXPECT_EQ(stored_version(), "v1alpha1");
  // A stored definition is not enough by itself; the cluster must also have started to serve the
  // new resource.
  EXPECT_TRUE(member.Find("batch.vorn.io", "v1alpha1", "widgets").has_value());
  // The release has to go before "agent" can be installed again, as a name in use is refused.
  ASSERT_TRUE(uninstall());
  EXPECT_EQ(stored_version(), "v1alpha1");

  // Removed after the uninstall, as the controller does: the next install brings it back.
  ASSERT_EQ(member.Delete(crds, "", "widgets.batch.vorn.io", {}).code, 200);
  ASSERT_TRUE(install("agent").ok());
  EXPECT_EQ(stored_version(), "v1alpha1");
  ASSERT_TRUE(uninstall());

  // One the cluster holds already stays as it is.
  kube::Result held = member.Get(crds, "", "widgets.batch.vorn.io");
  // Renaming the version marks the stored copy. The chart still says v1alpha1, so the version read
  // after the next install tells whether the copy was overwritten.
  held.body["spec"]["versions"][0]["name"] = "v1beta1";
  ASSERT_EQ(member.Update(crds, "", "widgets.batch.vorn.io", held.body, false).code, 200);
  ASSERT_TRUE(install("agent").ok());
  EXPECT_EQ(stored_version(), "v1beta1");

  grpc::Status broken = install("broken");
  EXPECT_EQ(broken.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  // Only the beginning of the message is fixed: it names the definition, and the cluster's own
  // reason follows.
  EXPECT_TRUE(broken.error_message().starts_with("failed to install CRD not-the-plural.batch.vorn.io: "))
      << broken.error_message();
  // A failed install must leave no record, or the release would look deployed.
  EXPECT_FALSE(server_->Helm().Get(kCluster, "default", "broken").has_value());
}

// Secrets are created from a JSON body and read back as a message; Jobs are seeded directly and
// listed with a phase.
TEST_F(QuarnServerTest, SecretsByJsonAndJobsByPhase) {
  utils::grpc::ClientCall c1;
  core::CreateSecretRequest create;
  create.set_cluster(kCluster);
  create.set_namespace_("kubeedge");
  // The body has neither kind nor namespace; the namespace is given in the request.
  create.set_data(R"({"metadata":{"name":"kubeedge-dockerconfig"},"type":"kubernetes.io/dockerconfigjson","data":{".dockerconfigjson":"e30="}})");
  core::CreateSecretResponse created;
  ASSERT_TRUE(core_->CreateSecret(&c1, create, &created).ok());
  utils::grpc::ClientCall c2;
  core::GetSecretRequest get;
  get.set_cluster(kCluster);
  get.set_namespace_("kubeedge");
  get.set_name("kubeedge-dockerconfig");
  core::Secret secret;
  ASSERT_TRUE(core_->GetSecret(&c2, get, &secret).ok());
  EXPECT_EQ(secret.type(), "kubernetes.io/dockerconfigjson");
  // The value is returned in its encoded form, exactly as it was sent.
  EXPECT_EQ(secret.data().at(".dockerconfigjson"), "e30=");

  auto& member = kube_->MemberCluster(kCluster);
  // A Job's phase is derived from its condition that has status "True": Complete is reported as
  // Completed, and Failed as Failed.
  for (const auto& [name, cond] : {std::pair{"helm-operation-a", "Complete"}, std::pair{"helm-operation-b", "Failed"}}) {
    Json job = {{"apiVersion", "batch/v1"}, {"kind", "Job"}, {"metadata", {{"name", name}, {"namespace", "kubeedge"}}},
                {"status", {{"conditions", {{{"type", cond}, {"status", "True"}}}}}}};
    ASSERT_TRUE(kube::SeedObject(member, job).ok());
  }
  utils::grpc::ClientCall c3;
  // Listing jobs takes the general workload request of the apps package. No namespace is set, yet
  // jobs of "kubeedge" are returned, so an empty namespace does not limit the list.
  apps::ListClusterWorkloadsRequest list;
  list.set_cluster(kCluster);
  list.set_page(1);
  list.set_page_size(30);
  // Ascending creation order matches the seeding order, which is why item 0 is the completed job
  // and item 1 the failed one.
  list.set_sort_by(::quarn::io::api::types::created_at);
  list.set_sort_dir(::quarn::io::api::types::asc);
  batch::ListJobsResponse jobs;
  ASSERT_TRUE(batch_->ListJobs(&c3, list, &jobs).ok());
  ASSERT_EQ(jobs.items_size(), 2);
  EXPECT_EQ(jobs.items(0).status().phase(), batch::JobStatus::Completed);
  EXPECT_EQ(jobs.items(1).status().phase(), batch::JobStatus::Failed);
  EXPECT_EQ(jobs.items(0).metadata().namespace_(), "kubeedge");
}

// Sends the same call twice with one injected error, reads both back from the journal, and ends
// with a method the server does not serve.
TEST_F(QuarnServerTest, JournalInjectedErrorsAndUnservedMethods) {
  HelmRepo repo;
  repo.mutable_metadata()->set_name("addon");
  server_->Helm().PutRepo(repo);
  // With a count of 1 the error is used up by the first call, so the second reaches the real
  // handler. The method is given in its short form, service and name.
  server_->Journal().Inject({.method = "Addon/RefreshHelmRepo", .code = grpc::StatusCode::ALREADY_EXISTS, .count = 1});
  std::vector<absl::StatusCode> codes;
  for (int i = 0; i < 2; ++i) {
    utils::grpc::ClientCall ctx;
    ctx.AddMetadata("authorization", "Bearer abc");
    addon::RefreshHelmRepoRequest req;
    req.set_cluster(kCluster);
    req.set_name("addon");
    addon::HelmRepo resp;
    codes.push_back(addon_->RefreshHelmRepo(&ctx, req, &resp).code());
  }
  EXPECT_EQ(codes, (std::vector<absl::StatusCode>{absl::StatusCode::kAlreadyExists, absl::StatusCode::kOk}));
  // The failed call is journaled as well, hence two entries. The lookup takes the short name,
  // while an entry keeps the full gRPC path.
  auto calls = server_->Journal().CallsOf("Addon/RefreshHelmRepo");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "/quarn.io.api.v1alpha1.Addon/RefreshHelmRepo");
  EXPECT_EQ(calls[0].Value("authorization"), "Bearer abc");
  // The journal holds requests as a base message type. The cast is valid because these entries
  // were picked by method, and that method has one request type.
  EXPECT_EQ(static_cast<const addon::RefreshHelmRepoRequest&>(*calls[1].request).name(), "addon");

  utils::grpc::ClientCall ctx;
  ::quarn::io::api::networking::v1alpha1::ListIngressesRequest req;
  ::quarn::io::api::networking::v1alpha1::ListIngressesResponse resp;
  absl::Status st = networking_->ListIngresses(&ctx, req, &resp);
  EXPECT_EQ(st.code(), absl::StatusCode::kUnimplemented);
  EXPECT_EQ(st.message(), "method ListIngresses not implemented");
  // The methods the product calls are served; the rest of the 355 are not.
  EXPECT_EQ(server_->Methods().Served().size(), 85u);
  // Exact counts, so a method added to the service definitions fails the test until the number is
  // updated.
  EXPECT_EQ(server_->Methods().DeclaredCount(), 355u);
}

}  // namespace
}  // namespace vorn::sandbox::quarn
