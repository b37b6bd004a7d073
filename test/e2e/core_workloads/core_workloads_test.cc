// Edge workloads, raw internal resources and custom resources of the core
// API through the real programs: REST on 127.0.0.1 into portune, the sandbox
// container-management service and its member cluster "edge-1".
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "absl/strings/str_join.h"
#include "pkg/kubeclient/client/config.h"
#include "pkg/kubeclient/client/dynamic_client.h"
#include "pkg/kubeclient/machinery/json.h"
#include "pkg/kubeclient/machinery/status.h"
#include "pkg/utils/grpc/http2_transport.h"
#include "quarn.io/api/v1alpha1/quarn_cluster.client.h"
#include "sandbox/launcher/sandbox_tokens.h"
#include "test/e2e/sandbox/rest_fuzz.h"
#include "test/e2e/sandbox/sandbox_run.h"

namespace vorn::e2e {
namespace {

namespace fs = std::filesystem;
namespace k = kubeclient;
using k::Json;

// Both prefixes name edge-1 and end in a slash, so a test appends the namespace and the rest of
// the path directly. The second also carries workspace 1, which the first form has no place for.
constexpr char kV1[] = "/apis/core.vorn.io/v1alpha1/clusters/edge-1/namespaces/";
constexpr char kV2[] = "/apis/core.vorn.io/v1alpha2/workspaces/1/clusters/edge-1/namespaces/";

// A file that can't be opened gives an empty string, not an error. A missing kubeconfig therefore
// only shows up later, when it has to be parsed or used.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Failure is reported as a null pointer because this runs during suite set-up, before any test
// exists to fail. SetUp tests the pointer and turns null into a failed assertion.
std::shared_ptr<k::DynamicClient> KubeClient(const std::string& kubeconfig_text) {
  auto config = k::ConfigFromKubeconfig(kubeconfig_text);
  if (!config.ok()) return nullptr;
  auto client = k::DynamicClient::NewForConfig(*config);
  return client.ok() ? *client : nullptr;
}

// Probes up to 100 times with 100 ms after each failed try, so it waits about ten seconds plus the
// time the probes take. The first success returns at once.
template <class Probe>
bool Eventually(Probe probe) {
  for (int i = 0; i < 100; ++i) {
    if (probe()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// An answer that isn't JSON becomes a null value. Looking up a key in null gives null again, so a
// comparison fails and prints the answer's body where a parse would have thrown. Names() does need
// an object, so its callers assert the status first.
Json Body(const HttpAnswer& a) { return Json::accept(a.body) ? Json::parse(a.body) : Json(); }

// The REST routes take the deployment wrapped under the key "deployment". The selector and the pod
// label are both app=name, since Kubernetes requires the selector to match the template's labels.
// The tier label sits on the deployment alone and serves only the list selector.
Json DeploymentBody(const std::string& name, const std::string& image, const std::string& tier = "edge") {
  return {{"deployment",
           {{"metadata", {{"name", name}, {"labels", {{"tier", tier}}}}},
            {"spec",
             {{"replicas", 1},
              {"selector", {{"matchLabels", {{"app", name}}}}},
              {"template",
               {{"metadata", {{"labels", {{"app", name}}}}},
                {"spec", {{"containers", {{{"name", name}, {"image", image}}}}}}}}}}}}};
}

// Gives "namespace/name" for each item, for example "wl-apps/web". Every item must have a
// "metadata" object, because the constant lookup doesn't create a missing key.
std::vector<std::string> Names(const Json& list) {
  std::vector<std::string> names;
  for (const auto& item : list.value("items", Json::array()))
    names.push_back(item["metadata"].value("namespace", "") + "/" + item["metadata"].value("name", ""));
  // The order of a list answer is not part of what the tests check, so the names are sorted before
  // they are compared with a literal vector.
  std::sort(names.begin(), names.end());
  return names;
}

// One sandbox for the whole suite; each test works in namespaces of its own.
class CoreWorkloadsTest : public ::testing::Test {
 protected:
  // Runs once before the first test. If a step fails, the pointers that depend on it stay null and
  // set-up simply ends; SetUp then fails each test with the sandbox's own output.
  static void SetUpTestSuite() {
    // The process id keeps two runs on one machine out of each other's directory.
    dir_ = new fs::path(fs::temp_directory_path() / ("vorn-core-workloads-e2e-" + std::to_string(::getpid())));
    run_ = new SandboxRun(dir_->string(), "--no-stewel");
    if (!run_->Ready() || run_->Env("REST_READY") != "true") return;
    // The member cluster's kubeconfig is fetched over RPC from the container-management service,
    // while the management cluster's is a file whose path the sandbox publishes in KUBECONFIG.
    auto transport =
        utils::grpc::NewHttp2Transport(run_->Env("QUARN_ADDRESS")).value();
    utils::grpc::ClientCall ctx;
    ::quarn::io::api::clusters::v1alpha1::GetClusterKubeConfigRequest req;
    req.set_cluster("edge-1");
    ::quarn::io::api::clusters::v1alpha1::GetClusterKubeConfigResponse kc;
    // If the call fails, member_ itself stays null. If the call succeeds but the kubeconfig is
    // unusable, member_ points to a null client. That is why SetUp checks both levels.
    if (::quarn::io::api::v1alpha1::NewClusterClient(transport)->GetClusterKubeConfig(&ctx, req, &kc).ok())
      member_ = new std::shared_ptr<k::DynamicClient>(KubeClient(kc.kube_config_string()));
    management_ = new std::shared_ptr<k::DynamicClient>(KubeClient(ReadFile(run_->Env("KUBECONFIG"))));
  }
  // The order matters: the clients go before the sandbox they talk to, the directory is removed
  // after the sandbox object that was given its path, and dir_ is freed last because remove_all
  // still reads it. Deleting a null client after a broken set-up does nothing.
  static void TearDownTestSuite() {
    delete member_;
    delete management_;
    delete run_;
    fs::remove_all(*dir_);
    delete dir_;
  }

  // Each assertion guards the next: without a ready sandbox the environment values mean nothing,
  // and without clients the tests would dereference null.
  void SetUp() override {
    ASSERT_TRUE(run_->Ready()) << run_->Output();
    ASSERT_EQ(run_->Env("REST_READY"), "true") << run_->Output();
    ASSERT_TRUE(member_ && *member_ && management_ && *management_);
  }

  static std::string Rest() { return run_->Env("REST_URL"); }
  static std::string Admin() { return run_->Env("ADMIN_TOKEN"); }

  // A namespace that already exists counts as made, so tests may ask for the same one again. A
  // failed ASSERT here leaves only this helper, not the calling test, which goes on and fails at
  // its first use of the namespace.
  static void MakeNamespace(const std::string& name) {
    // Namespaces are cluster-scoped in Kubernetes, so the resource is opened without a namespace,
    // unlike in Member() below.
    auto r = (*member_)->Resource({"", "v1", "namespaces"});
    ASSERT_TRUE(r.ok());
    auto made = r->Create(k::Context::Background(),
                          {{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", name}}}}, {});
    ASSERT_TRUE(made.ok() || k::IsApiAlreadyExists(made.status())) << made.status();
  }

  // Reads the object from the member cluster itself, past portune, so a test sees what was really
  // stored and not what the service answered. Null stands for every failed read, an absent object
  // included.
  static Json Member(const k::GroupVersionResource& gvr, const std::string& ns, const std::string& name) {
    auto r = (*member_)->Resource(gvr, ns);
    if (!r.ok()) return Json();
    auto got = r->Get(k::Context::Background(), name, {});
    return got.ok() ? *got : Json();
  }

  // The calls the container-management stand-in journaled.
  static Json Journal() {
    // The answer is a list of calls from all tests so far. A test that wants only its own calls
    // notes the size beforehand and looks at the entries after it.
    HttpAnswer calls = HttpCall("GET", run_->Env("QUARN_CONTROL_URL") + "/calls");
    return Body(calls);
  }

  // These are static because googletest builds a new fixture object for each test, while the
  // sandbox must outlive them all. They are plain pointers so that destruction happens in
  // TearDownTestSuite, in a chosen order, and not at program exit.
  static fs::path* dir_;
  static SandboxRun* run_;
  static std::shared_ptr<k::DynamicClient>* member_;
  static std::shared_ptr<k::DynamicClient>* management_;
};

fs::path* CoreWorkloadsTest::dir_ = nullptr;
SandboxRun* CoreWorkloadsTest::run_ = nullptr;
std::shared_ptr<k::DynamicClient>* CoreWorkloadsTest::member_ = nullptr;
std::shared_ptr<k::DynamicClient>* CoreWorkloadsTest::management_ = nullptr;

// The steps build on each other and can't be reordered freely: scaling sets three replicas, which
// the raw read and the single read expect after the rollback, and the delete comes last.
TEST_F(CoreWorkloadsTest, AnEdgeDeploymentFromCreateToDelete) {
  MakeNamespace("wl-apps");
  const k::GroupVersionResource deployments{"apps", "v1", "deployments"};
  // The toleration expected in the stored pod template. DeploymentBody sends none, so finding it
  // in the cluster shows that the service put it there.
  const Json edge = {{"key", "node-role.kubernetes.io/edge"}, {"operator", "Exists"}, {"effect", "NoSchedule"}};

  // Both versions create the same edge marks into the member cluster.
  HttpAnswer created =
      HttpCall("POST", Rest() + kV1 + "wl-apps/deployments", DeploymentBody("web", "nginx:1.1").dump(), Admin());
  ASSERT_EQ(created.status, 200) << created.body;
  // The mark is a label with an empty value. A missing label would read as null, which does not
  // equal the empty string, so this also proves that the label is present.
  EXPECT_EQ(Body(created)["deployment"]["metadata"]["labels"]["vorn.io/app"], "") << created.body;
  HttpAnswer scoped = HttpCall("POST", Rest() + kV2 + "wl-apps/deployments",
                               DeploymentBody("api", "nginx:1.1", "core").dump(), Admin());
  ASSERT_EQ(scoped.status, 200) << scoped.body;
  for (const std::string name : {"web", "api"}) {
    Json stored = Member(deployments, "wl-apps", name);
    EXPECT_EQ(stored["metadata"]["labels"]["vorn.io/app"], "") << stored.dump();
    // Comparing with an array of one also rules out a second or repeated toleration.
    EXPECT_EQ(stored["spec"]["template"]["spec"]["tolerations"], Json::array({edge})) << stored.dump();
  }
  // An unmarked deployment made in the cluster directly is no edge workload.
  auto direct = (*member_)->Resource(deployments, "wl-apps");
  ASSERT_TRUE(direct.ok());
  // The cluster's own API takes the bare object, so the wrapper is taken off and the version and
  // kind, which the REST body leaves out, are added. The deployment still has tier=edge but no
  // vorn.io/app label: the tier plays no part in what counts as an edge workload.
  Json plain = Json::parse(DeploymentBody("plain", "nginx").dump())["deployment"];
  plain["apiVersion"] = "apps/v1";
  plain["kind"] = "Deployment";
  ASSERT_TRUE(direct->Create(k::Context::Background(), plain, {}).ok());

  // Lists: only edge workloads, narrowed by the caller's selector.
  HttpAnswer listed = HttpCall("GET", Rest() + kV1 + "wl-apps/workloads", "", Admin());
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(Names(Body(listed)), (std::vector<std::string>{"wl-apps/api", "wl-apps/web"})) << listed.body;
  // The selector decodes to tier=core, which only "api" was created with; "web" has the default
  // tier "edge".
  HttpAnswer by_tier = HttpCall("GET", Rest() + kV2 + "wl-apps/workloads?labelSelector=tier%3Dcore", "", Admin());
  ASSERT_EQ(by_tier.status, 200) << by_tier.body;
  EXPECT_EQ(Names(Body(by_tier)), std::vector<std::string>{"wl-apps/api"}) << by_tier.body;
  // The selector decodes to "a in (", a set that is never closed. The parse error is answered with
  // 500 and quotes the selector as decoded, not as it was sent.
  HttpAnswer bad = HttpCall("GET", Rest() + kV1 + "wl-apps/workloads?labelSelector=a%20in%20(", "", Admin());
  EXPECT_EQ(bad.status, 500) << bad.body;
  EXPECT_NE(bad.body.find("failed to parse label selector 'a in ('"), std::string::npos) << bad.body;

  // Actions, each seen in the member cluster.
  const std::string web = Rest() + kV1 + "wl-apps/deployments/web";
  ASSERT_EQ(HttpCall("POST", web + ":pause", "", Admin()).status, 200);
  EXPECT_EQ(Member(deployments, "wl-apps", "web")["spec"]["paused"], true);
  ASSERT_EQ(HttpCall("POST", web + ":resume", "", Admin()).status, 200);
  // After a resume the field may be false or gone altogether; the default of false accepts both.
  EXPECT_FALSE(Member(deployments, "wl-apps", "web")["spec"].value("paused", false));
  // The restart goes through v1alpha2 although the other actions on "web" use v1alpha1, so both
  // versions are seen to act on the same object. The new annotation belongs in the pod template,
  // since only a template change starts a rollout.
  ASSERT_EQ(HttpCall("POST", Rest() + kV2 + "wl-apps/deployments/web:restart", "", Admin()).status, 200);
  EXPECT_TRUE(Member(deployments, "wl-apps", "web")["spec"]["template"]["metadata"]["annotations"].contains(
      "kubectl.kubernetes.io/restartedAt"));
  // No scale verb: scaling is an update of the replica count.
  EXPECT_EQ(HttpCall("POST", web + ":scale", "", Admin()).status, 501);
  Json scale = DeploymentBody("web", "nginx:1.1");
  scale["deployment"]["spec"]["replicas"] = 3;
  // The update sends a whole deployment, so the edge label travels with the new replica count.
  scale["deployment"]["metadata"]["labels"]["vorn.io/app"] = "";
  HttpAnswer scaled = HttpCall("PUT", web, scale.dump(), Admin());
  ASSERT_EQ(scaled.status, 200) << scaled.body;
  EXPECT_EQ(Member(deployments, "wl-apps", "web")["spec"]["replicas"], 3);

  // Roll back to the template of revision 1's replica set, made through the
  // internal-resource route by kind number.
  Json replica_set = {
      {"apiVersion", "apps/v1"},
      {"kind", "ReplicaSet"},
      {"metadata",
       {{"name", "web-1"},
        {"annotations", {{"deployment.kubernetes.io/revision", "1"}}},
        {"ownerReferences", {{{"apiVersion", "apps/v1"}, {"kind", "Deployment"}, {"name", "web"}, {"uid", "u"}}}}}},
      {"spec",
       {{"selector", {{"matchLabels", {{"app", "web"}}}}},
        {"template",
         {{"metadata", {{"labels", {{"app", "web"}}}}},
          {"spec", {{"containers", {{{"name", "web"}, {"image", "nginx:1.0"}}}}}}}}}}};
  // Kind number 6 stands for replica sets here. The object is dumped twice: once into the string
  // under "data", and again as the body around that string.
  HttpAnswer rs = HttpCall("POST", Rest() + kV1 + "wl-apps/6/json", Json{{"data", replica_set.dump()}}.dump(), Admin());
  ASSERT_EQ(rs.status, 200) << rs.body;
  // The query asks by owner, and the owner reference above names exactly that kind and name.
  HttpAnswer sets = HttpCall("GET", Rest() + kV2 + "wl-apps/replicasets?kind=Deployment&kindName=web", "", Admin());
  ASSERT_EQ(sets.status, 200) << sets.body;
  EXPECT_EQ(Names(Body(sets)), std::vector<std::string>{"wl-apps/web-1"}) << sets.body;
  // Revision 1 is matched by the annotation on web-1. Its template has image nginx:1.0 while the
  // deployment runs nginx:1.1, so the image shows whether the rollback took effect.
  HttpAnswer rolled = HttpCall("POST", web + ":rollback", R"({"revision":"1"})", Admin());
  ASSERT_EQ(rolled.status, 200) << rolled.body;
  EXPECT_EQ(Member(deployments, "wl-apps", "web")["spec"]["template"]["spec"]["containers"][0]["image"], "nginx:1.0");

  // Raw, by kind name and number, as the member cluster holds it.
  for (const std::string kind : {"deployments", "0", "-0"}) {
    HttpAnswer raw = HttpCall("GET", Rest() + kV2 + "wl-apps/" + kind + "/web/json", "", Admin());
    ASSERT_EQ(raw.status, 200) << kind << ": " << raw.body;
    // The object comes as a string inside the answer and is parsed a second time. Three replicas
    // also show that the rollback changed the template and left the scale alone.
    EXPECT_EQ(Json::parse(Body(raw)["data"].get<std::string>())["spec"]["replicas"], 3) << kind;
  }

  // The single read in the workload model, then the delete.
  HttpAnswer got = HttpCall("GET", Rest() + kV2 + "wl-apps/deployment/web", "", Admin());
  ASSERT_EQ(got.status, 200) << got.body;
  // This route answers with the object itself, without the "deployment" wrapper of the create
  // route.
  EXPECT_EQ(Body(got)["spec"]["replicas"], 3) << got.body;
  EXPECT_EQ(HttpCall("DELETE", web, "", Admin()).status, 200);
  // The member cluster is asked first, so the 404 below is known to come from a real deletion.
  EXPECT_TRUE(Member(deployments, "wl-apps", "web").is_null());
  EXPECT_EQ(HttpCall("GET", Rest() + kV1 + "wl-apps/workloads/web", "", Admin()).status, 404);
}

TEST_F(CoreWorkloadsTest, RawObjectsByKindAndCustomResourcesByGroupVersionResource) {
  MakeNamespace("wl-raw");
  // A secret and a config map made by kind name, read back by name and number.
  Json secret = {
      {"apiVersion", "v1"}, {"kind", "Secret"}, {"metadata", {{"name", "creds"}}}, {"data", {{"k", "dmFsdWU="}}}};
  // The secret is written through v1alpha2 and read through v1alpha1, and the config map the other
  // way round, so each version has to understand what the other stored.
  HttpAnswer made =
      HttpCall("POST", Rest() + kV2 + "wl-raw/secrets/json", Json{{"data", secret.dump()}}.dump(), Admin());
  ASSERT_EQ(made.status, 200) << made.body;
  Json config = {
      {"apiVersion", "v1"}, {"kind", "ConfigMap"}, {"metadata", {{"name", "settings"}}}, {"data", {{"a", "1"}}}};
  ASSERT_EQ(
      HttpCall("POST", Rest() + kV1 + "wl-raw/configmaps/json", Json{{"data", config.dump()}}.dump(), Admin()).status,
      200);
  // Kind number 7 is the secret, and "0x7" is the same number in hexadecimal: the segment's prefix
  // decides its base.
  for (const std::string kind : {"secrets", "7", "0x7"}) {
    HttpAnswer got = HttpCall("GET", Rest() + kV1 + "wl-raw/" + kind + "/creds/json", "", Admin());
    ASSERT_EQ(got.status, 200) << kind << ": " << got.body;
    EXPECT_EQ(Json::parse(Body(got)["data"].get<std::string>())["data"]["k"], "dmFsdWU=") << kind;
  }
  // The leading zero makes "010" octal, so it is 1 * 8 + 0 = 8, the number of config maps. Read as
  // decimal it would be 10, another kind number, and the object would not be found.
  for (const std::string kind : {"configmaps", "8", "010"}) {
    HttpAnswer got = HttpCall("GET", Rest() + kV2 + "wl-raw/" + kind + "/settings/json", "", Admin());
    ASSERT_EQ(got.status, 200) << kind << ": " << got.body;
    EXPECT_EQ(Json::parse(Body(got)["data"].get<std::string>())["data"]["a"], "1") << kind;
  }
  HttpAnswer missing = HttpCall("GET", Rest() + kV2 + "wl-raw/secrets/absent/json", "", Admin());
  EXPECT_EQ(missing.status, 404) << missing.body;
  // The HTTP status alone doesn't say where the refusal arose; the text shows that the service
  // passes on the NotFound of the call behind it.
  EXPECT_NE(missing.body.find("get secret failed: rpc error: code = NotFound"), std::string::npos) << missing.body;
  HttpAnswer update = HttpCall("PUT", Rest() + kV1 + "wl-raw/configmaps/settings/json",
                               Json{{"data", Json{{"apiVersion", "v1"},
                                                  {"kind", "ConfigMap"},
                                                  {"metadata", {{"name", "settings"}}},
                                                  {"data", {{"a", "2"}}}}
                                                 .dump()}}
                                   .dump(),
                               Admin());
  ASSERT_EQ(update.status, 200) << update.body;
  // Read from the member cluster directly, so the new value is known to be stored and not merely
  // echoed in the update's answer.
  EXPECT_EQ(Member({"", "v1", "configmaps"}, "wl-raw", "settings")["data"]["a"], "2");

  // A custom resource of a definition the member cluster knows.
  const std::string gvr = "/apis/core.vorn.io/v1alpha2/workspaces/1/clusters/edge-1/gvr";
  // A definition's name is its plural resource, a dot and its group.
  // "ruleendpoints.rules.kubeedge.io" therefore splits at the first dot into the resource and the
  // group checked below.
  HttpAnswer def = HttpCall("GET", Rest() + gvr + "?name=ruleendpoints.rules.kubeedge.io", "", Admin());
  ASSERT_EQ(def.status, 200) << def.body;
  EXPECT_EQ(Body(def)["group"], "rules.kubeedge.io") << def.body;
  EXPECT_EQ(Body(def)["resource"], "ruleendpoints") << def.body;
  Json endpoint = {{"apiVersion", "rules.kubeedge.io/v1"},
                   {"kind", "RuleEndpoint"},
                   {"metadata", {{"name", "wl-ep"}, {"namespace", "wl-raw"}}},
                   {"spec", {{"ruleEndpointType", "rest"}, {"properties", {{"port", "8080"}}}}}};
  // Group, version and resource come from the path and the namespace from the body. The read
  // further down has no body and takes the namespace as a query parameter.
  HttpAnswer cr = HttpCall("POST", Rest() + gvr + "/rules.kubeedge.io/v1/ruleendpoints/json",
                           Json{{"namespace", "wl-raw"}, {"data", endpoint.dump()}}.dump(), Admin());
  ASSERT_EQ(cr.status, 200) << cr.body;
  const std::string one =
      "/apis/core.vorn.io/v1alpha1/clusters/edge-1/gvr/rules.kubeedge.io/v1/ruleendpoints/wl-ep/json";
  HttpAnswer read = HttpCall("GET", Rest() + one + "?namespace=wl-raw", "", Admin());
  ASSERT_EQ(read.status, 200) << read.body;
  Json stored = Json::parse(Body(read)["data"].get<std::string>());
  EXPECT_EQ(stored["spec"]["properties"]["port"], "8080") << read.body;
  // The change is made on the object as read, so the metadata the cluster filled in, such as the
  // resource version, goes back with it. Kubernetes asks for that version when a custom resource
  // is replaced.
  stored["spec"]["properties"]["port"] = "9090";
  HttpAnswer changed =
      HttpCall("PUT", Rest() + one, Json{{"namespace", "wl-raw"}, {"data", stored.dump()}}.dump(), Admin());
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(Member({"rules.kubeedge.io", "v1", "ruleendpoints"}, "wl-raw", "wl-ep")["spec"]["properties"]["port"],
            "9090");
}

// Both namespaces get a deployment of the same name, so in the lists only the namespace tells the
// granted one from the hidden one.
TEST_F(CoreWorkloadsTest, ANamespaceGrantSeesItsNamespaceAndNoClusterOutsideItsWorkspace) {
  for (const std::string ns : {"wl-granted", "wl-hidden"}) {
    MakeNamespace(ns);
    HttpAnswer made =
        HttpCall("POST", Rest() + kV1 + ns + "/deployments", DeploymentBody("app", "nginx").dump(), Admin());
    ASSERT_EQ(made.status, 200) << made.body;
  }
  // A user whose one workspace holds namespace wl-granted of edge-1 alone.
  Json workspace = {{"apiVersion", "ombrix.io/v1alpha1"},
                    {"kind", "Workspace"},
                    {"metadata", {{"name", "2"}}},
                    {"spec", {{"alias", "namespace-team"}, {"changeTriggeredTime", ""}}}};
  auto workspaces = (*management_)->Resource({"ombrix.io", "v1alpha1", "workspaces"});
  ASSERT_TRUE(workspaces.ok());
  // The grant lives in the status, which Kubernetes ignores on create when the kind has a status
  // subresource. It is therefore written by a second call, on the object the first one returned.
  auto created = workspaces->Create(k::Context::Background(), workspace, {});
  ASSERT_TRUE(created.ok()) << created.status();
  (*created)["status"] = {
      {"conditions", Json::array()},
      {"authz", {{{"member_name", "ns-viewer"}, {"member_type", "user"}, {"roles", {"workspace-viewer"}}}}},
      {"resources",
       {{{"gproduct", "quarn"},
         {"resourceType", "cluster-namespace"},
         {"resourceScope", "edge-1"},
         {"resourceName", "wl-granted"},
         {"quotaHard", ""}}}}};
  ASSERT_TRUE(workspaces->UpdateStatus(k::Context::Background(), *created, {}).ok());
  // The token is signed with the key of this very sandbox, and its name "ns-viewer" is the member
  // name in the workspace's authz list, which ties the token to the grant. It is good for one
  // hour.
  auto token = sandbox::launcher::TokenFor(ReadFile(*dir_ / "keys" / "signing-key.pem"), "sandbox",
                                           {"3", "ns-viewer", {}}, std::chrono::hours(1));
  ASSERT_TRUE(token.ok()) << token.status();

  const std::vector<std::string> granted = {"wl-granted/app"};
  const std::string v1_list = Rest() + "/apis/core.vorn.io/v1alpha1/clusters/edge-1/namespaces/workloads";
  const std::string v2_list = Rest() + "/apis/core.vorn.io/v1alpha2/workspaces/2/clusters/edge-1/namespaces/workloads";
  HttpAnswer v1_seen, v2_seen;
  // The grant takes a moment to become visible to the service, so the first request is repeated
  // until it is let in. The last answer is kept outside the lambda for the failure message.
  EXPECT_TRUE(Eventually([&] {
    v2_seen = HttpCall("GET", v2_list, "", *token);
    return v2_seen.status == 200;
  })) << v2_seen.status
      << " " << v2_seen.body;
  EXPECT_EQ(Names(Body(v2_seen)), granted) << v2_seen.body;
  // No second wait is needed: the grant is known to have arrived once the v1alpha2 list has
  // answered.
  v1_seen = HttpCall("GET", v1_list, "", *token);
  ASSERT_EQ(v1_seen.status, 200) << v1_seen.body;
  EXPECT_EQ(Names(Body(v1_seen)), granted) << v1_seen.body;
  // The administrator sees both.
  HttpAnswer all = HttpCall("GET", v1_list, "", Admin());
  ASSERT_EQ(all.status, 200) << all.body;
  const auto every = Names(Body(all));
  // The administrator also sees what other tests left in the shared cluster, so single names are
  // counted and the list is not compared as a whole.
  EXPECT_EQ(std::count(every.begin(), every.end(), "wl-hidden/app"), 1) << all.body;
  EXPECT_EQ(std::count(every.begin(), every.end(), "wl-granted/app"), 1) << all.body;

  // A v1alpha2 route naming a cluster outside the plain user's workspace:
  // refused by the service before any container-management call.
  const size_t before = Journal().size();
  HttpAnswer refused =
      HttpCall("GET", Rest() + "/apis/core.vorn.io/v1alpha2/workspaces/1/clusters/edge-9/namespaces/workloads", "",
               run_->Env("USER_TOKEN"));
  EXPECT_EQ(refused.status, 403) << refused.body;
  EXPECT_EQ(Body(refused)["message"], "cannot to access the edge-9 cluster in 1 workspace") << refused.body;
  // The workspace and the cluster are the caller's own here; only the namespace lies outside the
  // grant, and the refusal names it instead of the cluster.
  HttpAnswer raw = HttpCall(
      "GET", Rest() + "/apis/core.vorn.io/v1alpha2/workspaces/2/clusters/edge-1/namespaces/wl-hidden/configmaps/x/json",
      "", *token);
  EXPECT_EQ(raw.status, 403) << raw.body;
  EXPECT_EQ(Body(raw)["message"], "cannot to access the wl-hidden namespace in edge-1 clsuter") << raw.body;
  Json journal = Journal();
  for (size_t i = before; i < journal.size(); ++i) {
    // A journal entry without the field reads as an empty string and passes, since not every call
    // names a cluster or a namespace.
    EXPECT_NE(journal[i]["request"].value("cluster", ""), "edge-9") << journal[i].dump();
    EXPECT_NE(journal[i]["request"].value("namespace", ""), "wl-hidden") << journal[i].dump();
  }
}

// This test asks only that the server stays up and answers; which status a mutated body earns is
// left open, apart from 501.
TEST_F(CoreWorkloadsTest, EveryRouteAnswersEveryMutatedBody) {
  auto all = GatewayRoutes();
  ASSERT_TRUE(all.ok()) << all.status();
  const auto routes = RoutesOfServices(
      *all, {"vorn.io.api.core.v1alpha1.DeploymentApp", "vorn.io.api.core.v1alpha1.InternalResource",
             "vorn.io.api.core.v1alpha1.CustomResources", "vorn.io.api.core.v1alpha2.DeploymentApp",
             "vorn.io.api.core.v1alpha2.InternalResource", "vorn.io.api.core.v1alpha2.CustomResources"});
  // Guards against an empty or shrunken selection, with which the checks below would pass without
  // having tried much.
  ASSERT_GT(routes.size(), 60u);
  const FuzzReport report = FuzzRoutes(routes, {.rest_url = Rest(),
                                                .bearer = Admin(),
                                                .bodies_per_route = 6,
                                                .seed_bodies = {DeploymentBody("fuzz", "nginx").dump()}});
  // With 61 routes, the fewest allowed, at least 61 * 6 = 366 requests must have been sent.
  EXPECT_GE(report.sent, static_cast<int>(routes.size()) * 6);
  for (const auto& [status, n] : report.statuses)
    std::cout << "status " << status << ": " << n << ", first: " << report.first_of_status.at(status) << "\n";
  EXPECT_TRUE(report.unanswered.empty()) << absl::StrJoin(report.unanswered, "\n");
  // A 501 would mean a route without an implementation. The lookup in the message runs only when
  // the check fails, and then the entry exists.
  EXPECT_EQ(report.statuses.count(501), 0u) << report.first_of_status.find(501)->second;
  // One ordinary request after all the mutated ones shows that the server still works.
  HttpAnswer after = HttpCall("GET", Rest() + kV1 + "default/workloads", "", Admin());
  EXPECT_EQ(after.status, 200) << after.body;
}

}  // namespace
}  // namespace vorn::e2e
