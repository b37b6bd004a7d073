// The sandbox Kubernetes API as its clients see it, over real HTTP on
// 127.0.0.1: boolean query parameters read as the real server reads them,
// the product's admission webhook called for edge-unit writes, and kubectl
// with its default validation, short names and categories.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "absl/strings/match.h"
#include "absl/strings/str_join.h"
#include "pkg/kubeclient/client/config.h"
#include "pkg/kubeclient/client/dynamic_client.h"
#include "pkg/kubeclient/client/http_client.h"
#include "pkg/kubeclient/machinery/json.h"
#include "pkg/kubeclient/machinery/status.h"
#include "test/e2e/sandbox/sandbox_run.h"
#include "test/support/subprocess.h"

namespace vorn::e2e {
namespace {

namespace fs = std::filesystem;
namespace k = kubeclient;
using k::Json;

// The API server puts this in front of the webhook's own reason. It turns up both in the REST
// service's wrapped error and in the direct refusal, which tells a webhook denial from any other
// failure.
constexpr char kWebhookDenied[] = "admission webhook \"validateedgeunit.vorn.io\" denied the request: ";

// Unlike a suite with a shared sandbox, each test here starts its own, with the flags it needs.
// The SandboxRun is a local of the test body, so it is destroyed before TearDown removes the
// folder it worked in.
class KubeClientsTest : public ::testing::Test {
 protected:
  // The process id and the test's name together give each test its own folder, even when several
  // processes run different tests of this binary at once.
  fs::path dir_ = fs::temp_directory_path() / ("vorn-kube-clients-e2e-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void TearDown() override { fs::remove_all(dir_); }

  // A file that cannot be opened reads as an empty string; no error is raised here.
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Gives null when the kubeconfig cannot be read into a config or the client cannot be built, so
  // callers must check the pointer before using it.
  static std::shared_ptr<k::DynamicClient> Kube(const SandboxRun& run) {
    auto config = k::ConfigFromKubeconfig(ReadFile(run.Env("KUBECONFIG")));
    if (!config.ok()) return nullptr;
    auto client = k::DynamicClient::NewForConfig(*config);
    return client.ok() ? *client : nullptr;
  }
};

// Polls the probe until it holds, with a pause of 100 ms after each miss. The default of 200 tries
// waits about 20 seconds plus the time the probes take themselves.
template <class Probe>
bool Eventually(Probe probe, int tenths = 200) {
  for (int i = 0; i < tenths; ++i) {
    if (probe()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The smallest edge unit the tests need; only the name and the referenced cluster vary, since the
// cluster is what the webhook judges.
Json Unit(const std::string& name, const std::string& cluster) {
  return Json{{"apiVersion", "core.vorn.io/v1beta1"},
              {"kind", "EdgeUnit"},
              {"metadata", {{"name", name}}},
              {"spec", {{"clusterRef", cluster}, {"kubeedgeVersion", "v1.17.0"}}}};
}

// Takes the webhook's rules one by one: unit-a claims edge-1, a second claim on edge-1 is refused
// through the REST service, an unknown cluster is refused straight at the API, and so is an update
// that moves unit-a to one. The steps depend on each other, as the later ones need unit-a stored.
TEST_F(KubeClientsTest, TheWebhookRefusesEdgeUnitsThroughRestAndStraightToTheApi) {
  SandboxRun run(dir_.string(), "--no-stewel");
  ASSERT_TRUE(run.Ready()) << run.Output();
  ASSERT_EQ(run.Env("REST_READY"), "true") << run.Output();
  auto kube = Kube(run);
  ASSERT_NE(kube, nullptr);
  // This client talks to the Kubernetes API directly with the sandbox's kubeconfig, past portune's
  // REST service, so it also shows what was really stored.
  auto units = kube->Resource({"core.vorn.io", "v1beta1", "edgeunits"});
  ASSERT_TRUE(units.ok()) << units.status();
  auto hooks = kube->Resource({"admissionregistration.k8s.io", "v1", "validatingwebhookconfigurations"});
  ASSERT_TRUE(hooks.ok());
  // The webhook configuration appears some time after portune starts. An edge unit written before
  // that would not be reviewed, and the refusals below would not come.
  ASSERT_TRUE(Eventually([&] {
    return hooks->Get(k::Context::Background(), "vorn-global-validate-webhook-configuration", {}).ok();
  })) << "portune registered no webhook";

  const std::string rest = run.Env("REST_URL") + "/apis/core.vorn.io/v1beta1/edgeunits";
  const std::string admin = run.Env("ADMIN_TOKEN");
  HttpAnswer first = HttpCall("POST", rest, Unit("unit-a", "edge-1").dump(), admin);
  // This first claim must succeed, or the next request would have no owner of edge-1 to collide
  // with.
  ASSERT_EQ(first.status, 200) << first.body;
  // The webhook reads the owner of a cluster from portune's informer.
  ASSERT_TRUE(Eventually([&] { return HttpCall("GET", rest + "/unit-a", "", admin).status == 200; }));

  // The service wraps the API server's refusal in its own error.
  HttpAnswer second = HttpCall("POST", rest, Unit("unit-b", "edge-1").dump(), admin);
  EXPECT_EQ(second.status, 500) << second.body;
  ASSERT_TRUE(Json::accept(second.body)) << second.body;
  // The whole message is compared: the service's own text with the unit's name, then the API
  // server's prefix, then the webhook's reason.
  EXPECT_EQ(Json::parse(second.body)["message"],
            std::string("failed to create the edgeunit unit-b, err: ") + kWebhookDenied +
                "the cluster edge-1 is already referenced by other edgeunit")
      << second.body;
  // A refused create must leave nothing behind in the store.
  EXPECT_TRUE(k::IsApiNotFound(units->Get(k::Context::Background(), "unit-b", {}).status()));

  // Straight to the Kubernetes API: the API server's own refusal.
  auto unknown = units->Create(k::Context::Background(), Unit("unit-c", "no-such-cluster"), {});
  ASSERT_FALSE(unknown.ok());
  // Takes the Kubernetes Status object out of the client's error, so that code, status and message
  // can be checked one by one.
  auto status = k::ApiStatusOf(unknown.status());
  ASSERT_TRUE(status) << unknown.status();
  // Here the caller gets the API server's 400 itself, where the REST service answered 500 for its
  // refusal.
  EXPECT_EQ(status->code, 400);
  EXPECT_EQ(status->status, "Failure");
  // rfind from position 0 tests for a prefix: the message must begin with this text, and whatever
  // follows the cluster's name is left open.
  EXPECT_EQ(status->message.rfind(std::string(kWebhookDenied) + "not found cluster no-such-cluster", 0), 0u)
      << status->message;
  EXPECT_TRUE(k::IsApiNotFound(units->Get(k::Context::Background(), "unit-c", {}).status()));

  // An update is reviewed too: the unit may not move to an unknown cluster.
  auto stored = units->Get(k::Context::Background(), "unit-a", {});
  // The update starts from the object as stored, metadata included, and changes the cluster alone,
  // so the new cluster is the one thing to object to.
  ASSERT_TRUE(stored.ok());
  (*stored)["spec"]["clusterRef"] = "no-such-cluster";
  auto moved = units->Update(k::Context::Background(), *stored, {});
  ASSERT_FALSE(moved.ok());
  EXPECT_NE(std::string(moved.status().message()).find(kWebhookDenied), std::string::npos) << moved.status();
}

// Runs without portune, so no webhook of its making reviews the edge unit applied below. The watch
// comes first because it needs no kubectl: where kubectl is missing, that half has already been
// checked.
TEST_F(KubeClientsTest, PythonStyleWatchAndKubectlApply) {
  SandboxRun run(dir_.string(), "--no-portune --no-stewel");
  ASSERT_TRUE(run.Ready()) << run.Output();
  const std::string kube_url = run.Env("KUBE_URL");
  // HttpCall hands back a finished answer, while a watch has to be read as it arrives, so the
  // streaming client is used for it.
  auto client = k::HttpClient::Create(k::Config{.host = kube_url});
  ASSERT_TRUE(client.ok());

  // "watch=True", as the python client sends it, streams events.
  HttpAnswer listed = HttpCall("GET", kube_url + "/api/v1/namespaces/vorn-system/configmaps");
  ASSERT_EQ(listed.status, 200) << listed.body;
  // Watching from the list's resource version leaves out what already exists, so the config map
  // made below is the first event.
  std::string rv = Json::parse(listed.body)["metadata"]["resourceVersion"];
  // The capital T is the point: a server that takes only "true" would answer with a plain list.
  // The timeout has the server end the watch after 10 seconds, so a missing event does not hold
  // the test for long.
  k::HttpRequest watch_req{.method = "GET",
                           .url = kube_url + "/api/v1/namespaces/vorn-system/configmaps?watch=True&resourceVersion=" +
                                  rv + "&timeoutSeconds=10"};
  auto watch = (*client)->Stream(k::Context::Background(), watch_req);
  ASSERT_TRUE(watch.ok()) << watch.status();
  ASSERT_EQ((*watch)->Status(), 200);
  HttpAnswer made = HttpCall("POST", kube_url + "/api/v1/namespaces/vorn-system/configmaps",
                             R"({"apiVersion":"v1","kind":"ConfigMap","metadata":{"name":"watched"}})");
  ASSERT_EQ(made.status, 201) << made.body;
  auto line = (*watch)->NextLine();
  // No line means the stream ended before any event came; its end status then says why.
  ASSERT_TRUE(line.has_value()) << (*watch)->EndStatus();
  Json event = Json::parse(*line);
  EXPECT_EQ(event["type"], "ADDED");
  EXPECT_EQ(event["object"]["metadata"]["name"], "watched");
  (*watch)->Stop();

  // kubectl, when installed, applies with its default (strict) validation.
  const std::string kubectl = "/usr/bin/kubectl";
  // The skip leaves the test body here, so everything below may count on kubectl being present.
  if (access(kubectl.c_str(), X_OK) != 0) GTEST_SKIP() << "no kubectl on this machine";
  const fs::path manifest = dir_ / "edgeunit.yaml";
  // The stream is a temporary, closed at the end of this statement, so the manifest is complete on
  // disk before kubectl reads it.
  std::ofstream(manifest) << "apiVersion: core.vorn.io/v1beta1\nkind: EdgeUnit\nmetadata:\n  name: unit-kubectl\n"
                             "spec:\n  clusterRef: edge-1\n  kubeedgeVersion: v1.17.0\n";
  // Puts the sandbox's kubeconfig in front of the arguments and keeps kubectl's discovery cache in
  // the test's folder, away from the one in the user's home. A run without an exit status becomes
  // -1, and both output streams are joined because kubectl writes results to one and errors to the
  // other.
  auto kubectl_run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {kubectl, "--kubeconfig", run.Env("KUBECONFIG"), "--cache-dir", (dir_ / "cache").string()});
    testsupport::Subprocess p(args);
    auto st = p.Wait(std::chrono::seconds(60));
    return std::make_pair(st.value_or(-1), p.Stdout() + p.Stderr());
  };
  auto [applied, applied_out] = kubectl_run({"apply", "-f", manifest.string()});
  ASSERT_EQ(applied, 0) << applied_out;
  EXPECT_NE(applied_out.find("edgeunit.core.vorn.io/unit-kubectl created"), std::string::npos) << applied_out;
  // Applying the same manifest again must find no difference, which needs the stored object to
  // have kept what the first apply wrote.
  auto [again, again_out] = kubectl_run({"apply", "-f", manifest.string()});
  EXPECT_EQ(again, 0) << again_out;
  EXPECT_NE(again_out.find("unchanged"), std::string::npos) << again_out;
  HttpAnswer stored = HttpCall("GET", kube_url + "/apis/core.vorn.io/v1beta1/edgeunits/unit-kubectl");
  ASSERT_EQ(stored.status, 200) << stored.body;
  // Reads the object over plain HTTP, so that the check does not rest on kubectl's word alone.
  EXPECT_EQ(Json::parse(stored.body)["spec"]["clusterRef"], "edge-1");

  // Server-side apply is not served: the refusal names only what is.
  auto [server_side, server_side_out] = kubectl_run({"apply", "--server-side", "-f", manifest.string()});
  EXPECT_NE(server_side, 0) << server_side_out;
  EXPECT_NE(server_side_out.find("the body of the request was in an unknown format - accepted media types include: "
                                 "application/json-patch+json, application/merge-patch+json"),
            std::string::npos)
      << server_side_out;
  EXPECT_EQ(server_side_out.find("apply-patch"), std::string::npos) << server_side_out;
}

// kubectl resolves the built-in kinds' short names and "all" from discovery,
// on the kubeconfig's cluster and on a member cluster.
TEST_F(KubeClientsTest, KubectlKnowsTheBuiltInKindsByShortNameAndGetAllFindsTheWorkloads) {
  const std::string kubectl = "/usr/bin/kubectl";
  // A missing kubectl fails this test instead of skipping it, since nothing here can be checked
  // without it.
  ASSERT_EQ(access(kubectl.c_str(), X_OK), 0) << "no kubectl at " << kubectl;
  SandboxRun run(dir_.string(), "--no-portune --no-stewel");
  ASSERT_TRUE(run.Ready()) << run.Output();
  const std::string kube_url = run.Env("KUBE_URL");
  // The deployment gives "get deploy" and "get all" something to show on the kubeconfig's cluster.
  // It goes into the default namespace because "get deploy" names none.
  HttpAnswer made = HttpCall("POST", kube_url + "/apis/apps/v1/namespaces/default/deployments",
                             R"({"apiVersion":"apps/v1","kind":"Deployment","metadata":{"name":"web"},
                                 "spec":{"selector":{"matchLabels":{"app":"web"}},
                                         "template":{"metadata":{"labels":{"app":"web"}},
                                                     "spec":{"containers":[{"name":"web","image":"nginx:1.25"}]}}}})");
  ASSERT_EQ(made.status, 201) << made.body;

  // One kubectl command, the cluster it goes to and the texts its output must contain.
  struct Case {
    std::string cluster;  // empty: the kubeconfig's own
    std::vector<std::string> args;
    std::vector<std::string> shown;
  };
  const std::vector<Case> cases = {
      {"", {"get", "ns"}, {"vorn-system"}},
      {"", {"get", "cm", "-n", "vorn-system"}, {"dynamic-properties-config"}},
      {"", {"get", "crd"}, {"edgeunits.core.vorn.io"}},
      {"", {"get", "crds"}, {"edgeunits.core.vorn.io"}},
      {"", {"get", "deploy"}, {"web"}},
      {"", {"get", "all", "-A"}, {"deployment.apps/web"}},
      {"edge-1", {"get", "no"}, {"edge-node-01"}},
      {"edge-1", {"get", "po", "-A"}, {"res-web-0", "res-api-0"}},
      {"edge-1", {"get", "svc"}, {"res-web"}},
      {"edge-1", {"get", "ev", "-n", "res-apps"}, {"res-api-0.failed"}},
      {"edge-1", {"get", "all", "-A"}, {"pod/res-web-0", "service/res-api"}},
      // Kinds with nothing of theirs stored still resolve.
      {"edge-1", {"get", "sa,rs,ds,sts,job", "-A"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {kubectl, "--kubeconfig", run.Env("KUBECONFIG"), "--cache-dir",
                                     (dir_ / "cache").string()};
    // The flag overrides the server in the kubeconfig: for edge-1 the address becomes KUBE_URL
    // followed by /clusters/edge-1, where that member cluster's API is served.
    if (!c.cluster.empty()) argv.insert(argv.end(), {"--server", kube_url + "/clusters/" + c.cluster});
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const std::string command = absl::StrJoin(c.args, " ") + (c.cluster.empty() ? "" : " on " + c.cluster);
    SCOPED_TRACE(command);
    testsupport::Subprocess p(argv);
    // kubectl exits with 0 when a known kind has no objects and with an error when it cannot
    // resolve the name. For the case with nothing to show, this check alone decides.
    EXPECT_EQ(p.Wait(std::chrono::seconds(60)), 0) << p.Stderr();
    for (const std::string& name : c.shown) EXPECT_TRUE(absl::StrContains(p.Stdout(), name)) << name << " in\n" << p.Stdout();
  }
}

constexpr char kPython[] = "/usr/bin/python3";
// Through the python client: a definition, an object of its kind and a watch
// on that kind; the definition's delete; the definition again and an object
// of the first one's name. Prints one JSON line of what it saw.
constexpr char kPythonDefinitionLife[] = R"(
import json, sys, time
from kubernetes import client, config
from kubernetes.client.rest import ApiException
config.load_kube_config(sys.argv[1])
ext, objects = client.ApiextensionsV1Api(), client.CustomObjectsApi()
definition = {"apiVersion": "apiextensions.k8s.io/v1", "kind": "CustomResourceDefinition",
    "metadata": {"name": "widgets.life.vorn.io"},
    "spec": {"group": "life.vorn.io", "scope": "Namespaced",
             "names": {"kind": "Widget", "listKind": "WidgetList", "plural": "widgets", "singular": "widget"},
             "versions": [{"name": "v1", "served": True, "storage": True,
                           "schema": {"openAPIV3Schema": {"type": "object", "x-kubernetes-preserve-unknown-fields": True}}}]}}
def widget(note):
    return {"apiVersion": "life.vorn.io/v1", "kind": "Widget", "metadata": {"name": "w1"}, "spec": {"note": note}}
def wait_gone():
    for _ in range(300):
        try:
            ext.read_custom_resource_definition("widgets.life.vorn.io")
        except ApiException as e:
            if e.status == 404:
                return True
        time.sleep(0.1)
    return False
seen = {}
ext.create_custom_resource_definition(definition)
first = objects.create_namespaced_custom_object("life.vorn.io", "v1", "default", "widgets", widget("first"))
stream = objects.list_namespaced_custom_object("life.vorn.io", "v1", "default", "widgets", watch=True,
    resource_version=first["metadata"]["resourceVersion"], timeout_seconds=20, _preload_content=False)
ext.delete_custom_resource_definition("widgets.life.vorn.io")
seen["gone"] = wait_gone()
events = []
for line in stream:
    for part in line.decode().splitlines():
        if part.strip():
            event = json.loads(part)
            events.append([event["type"], event["object"]["metadata"]["name"]])
    if events:
        break
stream.release_conn()
seen["events"] = events
try:
    objects.list_namespaced_custom_object("life.vorn.io", "v1", "default", "widgets")
    seen["after"] = 200
except ApiException as e:
    seen["after"] = e.status
ext.create_custom_resource_definition(definition)
for _ in range(300):
    try:
        second = objects.create_namespaced_custom_object("life.vorn.io", "v1", "default", "widgets", widget("second"))
        seen["again"] = 201
        break
    except ApiException as e:
        seen["again"] = e.status
        if e.status != 404:
            break
        time.sleep(0.1)
listed = objects.list_namespaced_custom_object("life.vorn.io", "v1", "default", "widgets")["items"]
seen["listed"] = [[o["metadata"]["name"], o["spec"]["note"]] for o in listed]
print(json.dumps(seen))
)";

// A deleted definition takes its objects with it, and watches see them go:
// a name is free again under a new definition of the kind.
TEST_F(KubeClientsTest, ADeletedDefinitionTakesItsObjectsThroughThePythonClient) {
  // Tried before the sandbox starts, so a machine without the library skips quickly.
  testsupport::Subprocess has_python({kPython, "-c", "import kubernetes"});
  if (has_python.Wait(std::chrono::seconds(60)) != 0) GTEST_SKIP() << "no python kubernetes client on this machine";
  SandboxRun run(dir_.string(), "--no-portune --no-stewel");
  ASSERT_TRUE(run.Ready()) << run.Output();
  // With -c the arguments after the script start at sys.argv[1], which is where it looks for the
  // kubeconfig.
  testsupport::Subprocess python({kPython, "-c", kPythonDefinitionLife, run.Env("KUBECONFIG")});
  // The script's own limits add up to about 80 seconds: 30 for the definition to go, 20 for the
  // watch and 30 for the new definition to be served. The limit here lies above that, so the
  // script can still print what it saw.
  ASSERT_EQ(python.Wait(std::chrono::seconds(90)), 0) << python.Stderr();
  ASSERT_TRUE(Json::accept(python.Stdout())) << python.Stdout();
  const Json seen = Json::parse(python.Stdout());
  EXPECT_EQ(seen["gone"], true);
  // The watch starts at the object's own resource version, so its creation is not repeated and the
  // delete comes first.
  EXPECT_EQ(seen["events"], Json::array({Json::array({"DELETED", "w1"})})) << seen.dump();
  // With the definition gone, its kind is no longer served, so even listing answers 404 rather
  // than an empty list.
  EXPECT_EQ(seen["after"], 404);
  // The script tries again while it gets 404, as a new definition may need a moment before it is
  // served; any other error ends the loop and shows up here.
  EXPECT_EQ(seen["again"], 201) << seen.dump();
  // Only the second note may appear. Had the first w1 outlived its definition, the create would
  // have met a taken name or the list would show "first".
  EXPECT_EQ(seen["listed"], Json::array({Json::array({"w1", "second"})})) << seen.dump();
}

}  // namespace
}  // namespace vorn::e2e
