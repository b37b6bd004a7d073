// Config maps, secrets, services, pods, events, metrics, Helm repositories,
// GPU settings and cloud shells of the member cluster "edge-1", through the
// real programs: REST on loopback into portune, the sandbox quarn and the
// sandbox Kubernetes API behind it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_join.h"
#include "pkg/kubeclient/machinery/json.h"
#include "test/e2e/sandbox/rest_fuzz.h"
#include "test/e2e/sandbox/sandbox_run.h"

namespace vorn::e2e {
namespace {

namespace fs = std::filesystem;
using kubeclient::Json;

// The same member cluster through both versions. Workspace 1 holds it whole, so the v1alpha2 calls
// below this prefix may reach any of its namespaces.
constexpr char kV1[] = "/apis/core.vorn.io/v1alpha1/clusters/edge-1";
constexpr char kV2[] = "/apis/core.vorn.io/v1alpha2/workspaces/1/clusters/edge-1";
// Workspace 6 holds the namespace "res-apps" of edge-1 alone.
constexpr char kV2Apps[] = "/apis/core.vorn.io/v1alpha2/workspaces/6/clusters/edge-1";

// All tests of this suite share one sandbox, started once, so objects left behind by one test are
// seen by the later ones. That is why the tests delete what they create, and why the fuzzing test,
// which cannot clean up after itself, stands at the end.
class CoreResourcesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id alone is enough here, as there is one sandbox for the whole process.
    dir_ = new fs::path(fs::temp_directory_path() / ("vorn-core-resources-e2e-" + std::to_string(::getpid())));
    run_ = new SandboxRun(dir_->string(), "--no-stewel");
  }
  static void TearDownTestSuite() {
    // The sandbox ends before its working directory is removed.
    delete run_;
    fs::remove_all(*dir_);
    delete dir_;
  }
  void SetUp() override {
    // Checked for each test and not in the suite's set-up, so every test reports a failed start
    // with the sandbox's output and skips its body.
    ASSERT_TRUE(run_->Ready()) << run_->Output();
    ASSERT_EQ(run_->Env("REST_READY"), "true") << run_->Output();
    rest_ = run_->Env("REST_URL");
    admin_ = run_->Env("ADMIN_TOKEN");
    user_ = run_->Env("USER_TOKEN");
    control_ = run_->Env("QUARN_CONTROL_URL");
    // Already contains the cluster's prefix, so the paths given to Stored begin with the
    // Kubernetes API path.
    kube_ = run_->Env("KUBE_URL") + "/clusters/edge-1";
  }

  // Sends one request through the gateway and checks its status. A wrong status is reported but
  // does not end the test, and a body that is not JSON comes back as null, so the caller's checks
  // on the content fail too.
  Json Call(const std::string& method, const std::string& path, const std::string& token, int want,
            const std::string& body = "") {
    HttpAnswer a = HttpCall(method, rest_ + path, body, token);
    EXPECT_EQ(a.status, want) << method << " " << path << ": " << a.body;
    auto j = kubeclient::ParseJson(a.body);
    return j.ok() ? *j : Json();
  }
  // The member cluster's own view of an object (null when absent).
  Json Stored(const std::string& path) {
    // Goes to the sandbox's Kubernetes API directly and not through portune, so a check on it
    // shows what was really stored and not what portune answers.
    HttpAnswer a = HttpCall("GET", kube_ + path);
    if (a.status != 200) return Json();
    auto j = kubeclient::ParseJson(a.body);
    return j.ok() ? *j : Json();
  }
  // Reads the recorded calls of one method, or of all methods when the name is empty. A body that
  // cannot be parsed gives an empty array.
  Json Journal(const std::string& method) {
    HttpAnswer a = HttpCall("GET", control_ + "/calls?method=" + method);
    EXPECT_EQ(a.status, 200);
    auto j = kubeclient::ParseJson(a.body);
    return j.ok() ? *j : Json::array();
  }
  // Needed before each count of calls, because the journal is shared by all tests of the suite.
  void ClearJournal() { EXPECT_EQ(HttpCall("DELETE", control_ + "/calls").status, 200); }

  // Keeps the namespace with the name, as "default/res-web", since the same name can exist in
  // several namespaces; an object without a namespace gives "/name".
  static std::set<std::string> Names(const Json& list) {
    std::set<std::string> out;
    for (const auto& item : list.value("items", Json::array())) {
      out.insert(item["metadata"].value("namespace", "") + "/" + item["metadata"].value("name", ""));
    }
    return out;
  }

  // Pointers, so that the sandbox is started by the suite's set-up and not while the program's
  // static objects are initialized.
  static fs::path* dir_;
  static SandboxRun* run_;
  std::string rest_, admin_, user_, control_, kube_;
};

fs::path* CoreResourcesTest::dir_ = nullptr;
SandboxRun* CoreResourcesTest::run_ = nullptr;

TEST_F(CoreResourcesTest, ConfigMapsAndSecretsAreCreatedReadUpdatedAndDeleted) {
  // v1alpha1 config map.
  const std::string cm = std::string(kV1) + "/namespaces/default/configmaps";
  Call("POST", cm, admin_, 200, R"({"configMap":{"metadata":{"name":"e2e-cm","labels":{"t":"1"}},"data":{"k":"v"}}})");
  EXPECT_EQ(Stored("/api/v1/namespaces/default/configmaps/e2e-cm")["data"], Json::parse(R"({"k":"v"})"));
  Json got = Call("GET", cm + "/e2e-cm", admin_, 200);
  EXPECT_EQ(got["data"]["k"], "v") << got.dump();
  // Sends an explicit false for immutable; the check below wants it stored as false and not
  // dropped as a default value.
  Call("PUT", cm + "/e2e-cm", admin_, 200, R"({"configMap":{"metadata":{"name":"e2e-cm"},"data":{"k":"w"},"immutable":false}})");
  Json stored = Stored("/api/v1/namespaces/default/configmaps/e2e-cm");
  EXPECT_EQ(stored["data"]["k"], "w");
  EXPECT_EQ(stored["immutable"], false);
  Call("DELETE", cm + "/e2e-cm", admin_, 200);
  EXPECT_TRUE(Stored("/api/v1/namespaces/default/configmaps/e2e-cm").is_null());

  // v1alpha2 secret, bytes in base64 both ways.
  const std::string sec = std::string(kV2) + "/namespaces/default/secrets";
  // The value is already base64 and must be stored and returned letter for letter; encoding it a
  // second time on the way would change it.
  Call("POST", sec, admin_, 200,
       R"({"secret":{"metadata":{"name":"e2e-secret"},"data":{"password":"czNjcjN0"},"type":"Opaque"}})");
  stored = Stored("/api/v1/namespaces/default/secrets/e2e-secret");
  EXPECT_EQ(stored["data"]["password"], "czNjcjN0") << stored.dump();
  EXPECT_EQ(stored["type"], "Opaque");
  // A flag that was not sent stays absent, unlike the explicit values sent by the updates.
  EXPECT_FALSE(stored.contains("immutable"));
  got = Call("GET", sec + "/e2e-secret", admin_, 200);
  EXPECT_EQ(got["data"]["password"], "czNjcjN0") << got.dump();
  Call("PUT", sec + "/e2e-secret", admin_, 200,
       R"({"secret":{"metadata":{"name":"e2e-secret"},"data":{"password":"bjN3"},"immutable":true}})");
  stored = Stored("/api/v1/namespaces/default/secrets/e2e-secret");
  EXPECT_EQ(stored["data"]["password"], "bjN3");
  EXPECT_EQ(stored["immutable"], true);
  // Kubernetes bars changes to the data of an immutable secret but still lets it be deleted, so
  // this works after the update above.
  Call("DELETE", sec + "/e2e-secret", admin_, 200);
  EXPECT_TRUE(Stored("/api/v1/namespaces/default/secrets/e2e-secret").is_null());
}

TEST_F(CoreResourcesTest, ClusterWideListsShowAUserGrantedOneNamespaceOnlyThatNamespace) {
  for (const char* kind : {"configmaps", "secrets"}) {
    Json narrow = Call("GET", std::string(kV2Apps) + "/namespaces/" + kind, user_, 200);
    std::set<std::string> names = Names(narrow);
    // Without this an empty list would pass the loop below unnoticed.
    EXPECT_FALSE(names.empty()) << kind;
    for (const std::string& n : names) EXPECT_TRUE(absl::StartsWith(n, "res-apps/")) << kind << " " << n;
    // The workspace that holds the cluster whole sees every namespace.
    Json whole = Call("GET", std::string(kV2) + "/namespaces/" + kind, user_, 200);
    // Each kind has its own seeded object: default/res-token for secrets, default/res-settings for
    // config maps. One side of the comparison is a std::string because two char pointers would
    // compare addresses.
    EXPECT_TRUE(Names(whole).count(std::string("default/") + (kind == std::string("secrets") ? "res-token" : "res-settings")))
        << whole.dump();
  }
  // The route without the workspace segments takes it from the query.
  Json unprefixed = Call("GET", "/apis/core.vorn.io/v1alpha2/clusters/edge-1/namespaces/secrets?workspaceId=6", user_, 200);
  // An exact set: default/res-token exists too and must not show through workspace 6.
  EXPECT_EQ(Names(unprefixed), (std::set<std::string>{"res-apps/res-token"})) << unprefixed.dump();
  Json services = Call("GET", std::string(kV2Apps) + "/services", user_, 200);
  EXPECT_EQ(Names(services), (std::set<std::string>{"res-apps/res-api"})) << services.dump();
  // A namespace of that cluster the workspace was not granted is refused.
  Json refused = Call("GET", std::string(kV2Apps) + "/namespaces/default/configmaps", user_, 403);
  EXPECT_EQ(refused.value("message", ""), "cannot to access the default namespace in edge-1 clsuter");
}

TEST_F(CoreResourcesTest, ServicesAreEdgeServicesAndPodsAndEventsAreListed) {
  const std::string svc = std::string(kV1) + "/namespaces/default/services";
  // The service travels as a string inside "data", so it is JSON within JSON; dump() does the
  // escaping of the inner quotes.
  Json body = {{"data", R"({"apiVersion":"v1","kind":"Service","metadata":{"name":"e2e-web","labels":{"vorn.io/app":"x","tier":"front"},
      "managedFields":[{"manager":"kubectl","operation":"Apply"}]},"spec":{"selector":{"app":"res-web"},"ports":[{"port":80}]}})"}};
  Call("POST", svc, admin_, 200, body.dump());
  Json stored = Stored("/api/v1/namespaces/default/services/e2e-web");
  // Three things happen to the labels on the way: the EdgeMesh proxy label is added with an empty
  // value, "vorn.io/app" loses its value "x", and "tier" passes unchanged.
  EXPECT_EQ(stored["metadata"]["labels"],
            Json::parse(R"({"service.edgemesh.kubeedge.io/service-proxy-name":"","tier":"front","vorn.io/app":""})"))
      << stored.dump();
  EXPECT_FALSE(stored["metadata"].contains("managedFields"));
  // The outer body is valid JSON; it is the string inside that cannot be parsed, and that must be
  // answered with 400 as well.
  Call("POST", svc, admin_, 400, R"({"data":"not json"})");

  // Only edge services are listed.
  Json listed = Call("GET", svc, admin_, 200);
  // e2e-web appears because creating it added the EdgeMesh label. The set is exact, so an edge
  // service left in this namespace by another test would break it.
  EXPECT_EQ(Names(listed), (std::set<std::string>{"default/e2e-web", "default/res-web"})) << listed.dump();
  Call("DELETE", svc + "/e2e-web", admin_, 200);

  Json pods = Call("GET", std::string(kV2) + "/namespaces/default/pods", admin_, 200);
  EXPECT_TRUE(Names(pods).count("default/res-web-0")) << pods.dump();
  Json events = Call("GET", std::string(kV2) + "/namespaces/res-apps/events?type=Warning", admin_, 200);
  ASSERT_EQ(events.value("items", Json::array()).size(), 1u) << events.dump();
  EXPECT_EQ(events["items"][0]["reason"], "FailedPull");

  // Takes res-web-1 and leaves res-web-0, which the cloud shell test names as its pod.
  Call("DELETE", std::string(kV1) + "/namespaces/default/pods/res-web-1", admin_, 200);
  EXPECT_TRUE(Stored("/api/v1/namespaces/default/pods/res-web-1").is_null());
}

TEST_F(CoreResourcesTest, MetricsHelmRepositoriesGPUSettingsAndCloudShells) {
  // A metric query is a POST, which the viewer may not make.
  Json metrics = Call("POST", std::string(kV2) + "/publicmetricrange", admin_, 200,
                      R"({"param":{"start":"1709287200","end":"1709287320","step":60},"queryList":["cpu"]})");
  EXPECT_FALSE(metrics.value("data", Json::array()).empty()) << metrics.dump();
  // An empty query is accepted too; only the status matters here.
  Call("POST", std::string(kV1) + "/publicmetricrange", admin_, 200, "{}");

  ClearJournal();
  // The caller's paging is not passed on: page 2 of size 1 still returns both repositories,
  // because quarn is asked for page -1 with the largest 32-bit page size.
  Json repos = Call("GET", std::string(kV2) + "/helmrepos?page=2&pageSize=1", user_, 200);
  EXPECT_EQ(repos.value("items", Json::array()).size(), 2u) << repos.dump();
  Json sent = Journal("Addon/ListHelmRepos");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["request"]["page"], -1);
  EXPECT_EQ(sent[0]["request"]["pageSize"], 2147483647);

  Call("GET", std::string(kV1) + "/settings/gpu", admin_, 200);
  Call("GET", std::string(kV2) + "/settings/gpu?availableEnable=true", user_, 200);

  // Cloud shells act as the caller: its token goes along.
  ClearJournal();
  Json shell = Call("POST", "/apis/core.vorn.io/v1alpha1/cloudshells", admin_, 200,
                    R"({"type":"bash","cluster":"edge-1","namespace":"default","podName":"res-web-0"})");
  const std::string name = shell["metadata"].value("name", "");
  // Fatal, because an empty name would turn the read and the delete below into calls on the
  // collection's path.
  ASSERT_FALSE(name.empty()) << shell.dump();
  Json created = Journal("CloudShell/CreateCloudShell");
  ASSERT_EQ(created.size(), 1u);
  // A gRPC metadata key can hold several values, hence the array; exactly one is expected, the
  // token of the caller.
  EXPECT_EQ(created[0]["metadata"]["authorization"], Json::array({"Bearer " + admin_}));
  Call("GET", "/apis/core.vorn.io/v1alpha1/cloudshells/" + name, admin_, 200);
  Call("DELETE", "/apis/core.vorn.io/v1alpha1/cloudshells/" + name, admin_, 200);
  // The workspace-scoped version serves no cloud shell.
  HttpAnswer none = HttpCall("POST", rest_ + "/apis/core.vorn.io/v1alpha2/workspaces/1/cloudshells", "{}", admin_);
  EXPECT_NE(none.status, 200) << none.body;
}

TEST_F(CoreResourcesTest, AClusterOutsideTheWorkspaceIsRefusedBeforeAnyCall) {
  // With the journal emptied first, any entry at the end comes from the refused requests.
  ClearJournal();
  const std::string other = "/apis/core.vorn.io/v1alpha2/workspaces/1/clusters/edge-9";
  // One route of each kind, with and without a namespace in the path; the cluster check must
  // refuse them all with the same message.
  for (const std::string& path : {other + "/services", other + "/namespaces/configmaps", other + "/namespaces/secrets",
                                 other + "/namespaces/default/pods", other + "/namespaces/default/events",
                                 other + "/helmrepos", other + "/settings/gpu"}) {
    Json refused = Call("GET", path, user_, 403);
    EXPECT_EQ(refused.value("message", ""), "cannot to access the edge-9 cluster in 1 workspace") << path;
  }
  // Asks for all methods: a refused request may not cause a single recorded call.
  EXPECT_EQ(Journal("").size(), 0u) << Journal("").dump();
}

// Last: it writes and deletes whatever its bodies name.
TEST_F(CoreResourcesTest, MutatedBodiesOnEveryRouteAllGetAnAnswer) {
  auto all = GatewayRoutes();
  ASSERT_TRUE(all.ok()) << all.status();
  std::vector<std::string> services;
  for (const char* version : {"v1alpha1", "v1alpha2"}) {
    for (const char* name : {"ConfigMaps", "Secrets", "Services", "Pods", "Events", "Metrics", "Addon", "Setting"}) {
      // Builds full service names such as "vorn.io.api.core.v1alpha1.ConfigMaps", eight for each
      // version.
      services.push_back(std::string("vorn.io.api.core.") + version + "." + name);
    }
  }
  // Added by hand because cloud shells are served in v1alpha1 alone, which makes 17 services.
  services.push_back("vorn.io.api.core.v1alpha1.CloudShell");
  const auto routes = RoutesOfServices(*all, services);
  // Guards against a renamed service: too few matching routes would leave little to fuzz and the
  // checks below would still pass.
  ASSERT_GT(routes.size(), 60u);
  FuzzReport report = FuzzRoutes(routes, {.rest_url = rest_, .bearer = admin_, .bodies_per_route = 8});
  // At least eight requests for each route, so more than 480 in all.
  EXPECT_GE(report.sent, static_cast<int>(routes.size()) * 8);
  EXPECT_TRUE(report.unanswered.empty()) << absl::StrJoin(report.unanswered, "\n");
  // Every route reached a service: none is left unserved.
  for (const auto& [status, first] : report.first_of_status) {
    // 501 is what a gRPC method without an implementation becomes over REST; the first request
    // that got it is printed.
    EXPECT_NE(status, 501) << first;
  }
  // portune is still up.
  Call("GET", std::string(kV1) + "/helmrepos", admin_, 200);
}

}  // namespace
}  // namespace vorn::e2e
