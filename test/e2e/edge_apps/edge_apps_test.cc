// Edge applications through the real programs on the sandbox: created from a
// Deployment template, deployed to node groups with overrides, previewed,
// refused outside the caller's workspace, listed across a cluster that holds
// an object that does not decode, and fuzzed at the REST door.
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_join.h"
#include "batch/v1alpha1/edgeapplicationrequest.pb.h"
#include "batch/v1alpha2/edgeapp/edgeapprequest.pb.h"
#include "google/protobuf/util/json_util.h"
#include "pkg/kubeclient/machinery/json.h"
#include "test/e2e/sandbox/rest_fuzz.h"
#include "test/e2e/sandbox/sandbox_run.h"

namespace vorn::e2e {
namespace {

namespace fs = std::filesystem;
namespace batch = ::vorn::io::api::batch;
using kubeclient::Json;

constexpr char kV1[] = "/apis/batch.vorn.io/v1alpha1/clusters/edge-1";
constexpr char kV2[] = "/apis/batch.vorn.io/v1alpha2/workspaces/1/clusters/edge-1";
constexpr char kStored[] = "/clusters/edge-1/apis/apps.kubeedge.io/v1alpha1/namespaces/default/edgeapplications/";

Json Body(const HttpAnswer& a) { return Json::accept(a.body) ? Json::parse(a.body) : Json(); }

// One call of `method` on the RPC port with a stock gRPC client; the answer's
// bytes in *answer.
grpc::Status UnaryCall(grpc::Channel& channel, const std::string& method, const std::string& request,
                       const std::string& token, std::string* answer) {
  grpc::ClientContext ctx;
  ctx.AddMetadata("authorization", "Bearer " + token);
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
  grpc::Slice slice(request);
  grpc::ByteBuffer send(&slice, 1), received;
  grpc::GenericStub stub(channel.shared_from_this());
  grpc::CompletionQueue cq;
  auto call = stub.PrepareUnaryCall(&ctx, method, send, &cq);
  call->StartCall();
  grpc::Status status;
  call->Finish(&received, &status, reinterpret_cast<void*>(1));
  void* tag = nullptr;
  bool ok = false;
  cq.Next(&tag, &ok);
  std::vector<grpc::Slice> slices;
  if (status.ok() && received.Dump(&slices).ok()) {
    for (const auto& s : slices) answer->append(reinterpret_cast<const char*>(s.begin()), s.size());
  }
  return status;
}
std::string Message(const HttpAnswer& a) { return Body(a).value("message", a.body); }

// A Deployment template with two containers, an affinity of its own and a
// label the create replaces.
std::string AppBody(const std::string& name) {
  Json container_nginx = {{"name", "nginx"},
                          {"image", "nginx:1.0"},
                          {"env", {{{"name", "A"}, {"value", "1"}}}},
                          {"resources", {{"requests", {{"cpu", "100m"}, {"memory", "64Mi"}}}}}};
  Json container_side = {{"name", "side"}, {"image", "reg.example/side:2.0"}};
  Json pod = {{"metadata", {{"labels", {{"zeta", "1"}, {"app", "web"}}}}},
              {"spec",
               {{"containers", {container_nginx, container_side}},
                {"affinity", {{"nodeAffinity", Json::object()}}},
                {"tolerations", {{{"key", "node-role.kubernetes.io/edge"}, {"operator", "Exists"}}}}}}};
  Json manifest = {{"metadata", {{"name", "web"}, {"labels", {{"vorn.io/app", "x"}}}}},
                   {"spec", {{"replicas", 2}, {"template", pod}}}};
  return Json{{"metadata", {{"name", name}}}, {"spec", {{"workloadTemplate", {{"manifests", {manifest}}}}}}}.dump();
}

class EdgeAppsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() / ("vorn-edge-apps-e2e-" + std::to_string(::getpid())));
    run_ = new SandboxRun(dir_->string(), "--no-stewel");
    if (run_->Ready()) unit_version_ = new std::string(EnsureEdgeUnit());
  }
  static void TearDownTestSuite() {
    delete run_;
    delete unit_version_;
    fs::remove_all(*dir_);
    delete dir_;
  }
  void SetUp() override {
    ASSERT_TRUE(run_->Ready()) << run_->Output();
    ASSERT_EQ(run_->Env("REST_READY"), "true") << run_->Output();
    ASSERT_NE(unit_version_, nullptr);
    rest_ = run_->Env("REST_URL");
    admin_ = run_->Env("ADMIN_TOKEN");
  }

  // The edge unit of "edge-1" (made when the seed has none), once portune
  // sees it; its KubeEdge version.
  static std::string EnsureEdgeUnit() {
    const std::string units = run_->Env("KUBE_URL") + "/apis/core.vorn.io/v1beta1/edgeunits";
    std::string version;
    const Json listed = Body(HttpCall("GET", units)).value("items", Json::array());
    for (const Json& u : listed) {
      if (u["spec"].value("clusterRef", "") == "edge-1") version = u["spec"].value("kubeedgeVersion", "");
    }
    if (version.empty()) {
      version = "v1.17.0";
      Json unit = {{"apiVersion", "core.vorn.io/v1beta1"},
                   {"kind", "EdgeUnit"},
                   {"metadata", {{"name", "app-unit-edge-1"}}},
                   {"spec", {{"clusterRef", "edge-1"}, {"kubeedgeVersion", version}}}};
      EXPECT_EQ(HttpCall("POST", units, unit.dump()).status, 201);
    }
    const std::string features = run_->Env("REST_URL") + kV1 + "/edgeappoverridefeatures";
    for (int i = 0; i < 100 && HttpCall("GET", features, "", run_->Env("ADMIN_TOKEN")).status != 200; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return version;
  }

  HttpAnswer Call(const std::string& method, const std::string& path, const std::string& body = "") {
    return HttpCall(method, rest_ + path, body, admin_);
  }
  static Json Stored(const std::string& name) {
    return Body(HttpCall("GET", run_->Env("KUBE_URL") + kStored + name));
  }
  // The preview's two maps, read from the answer's text.
  Json Preview(const std::string& base, const std::string& app, const Json& body) {
    HttpAnswer a = Call("POST", base + "/namespaces/default/edgeapplications/" + app + "/verify", body.dump());
    EXPECT_EQ(a.status, 200) << a.body;
    return Json::parse(Body(a).value("result", "null"));
  }
  std::string QuarnCalls() { return HttpCall("GET", run_->Env("QUARN_CONTROL_URL") + "/calls").body; }

  static fs::path* dir_;
  static SandboxRun* run_;
  static std::string* unit_version_;
  std::string rest_, admin_;
};
fs::path* EdgeAppsTest::dir_;
SandboxRun* EdgeAppsTest::run_;
std::string* EdgeAppsTest::unit_version_;

TEST_F(EdgeAppsTest, CreatedTemplateIsAnEdgeDeployment) {
  const std::string apps = std::string(kV1) + "/namespaces/default/edgeapplications";
  HttpAnswer made = Call("POST", apps, AppBody("app-web"));
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(Body(made)["kind"], "EdgeApplication");

  const Json manifest = Stored("app-web")["spec"]["workloadTemplate"]["manifests"][0];
  EXPECT_EQ(manifest["kind"], "Deployment");
  EXPECT_EQ(manifest["apiVersion"], "apps/v1");
  EXPECT_EQ(manifest["metadata"]["labels"], (Json{{"vorn.io/app", ""}, {"vorn.io/edgeappplication", ""}}));
  const Json& pod = manifest["spec"]["template"]["spec"];
  // The toleration it already had stays the only one with the edge key.
  EXPECT_EQ(pod["tolerations"], (Json::parse(R"([{"key":"node-role.kubernetes.io/edge","operator":"Exists"}])")));
  // Its own affinity gives way to spreading over hosts by the smallest label key.
  EXPECT_EQ(pod["affinity"], Json::parse(R"({"podAntiAffinity":{"preferredDuringSchedulingIgnoredDuringExecution":[
      {"weight":100,"podAffinityTerm":{"labelSelector":{"matchExpressions":[{"key":"app","operator":"In","values":["web"]}]},
       "topologyKey":"kubernetes.io/hostname"}}]}})"));

  HttpAnswer got = Call("GET", apps + "/app-web");
  ASSERT_EQ(got.status, 200) << got.body;
  EXPECT_EQ(Body(got)["spec"]["workloadTemplate"]["manifests"][0]["spec"]["replicas"], 2);
  for (const std::string& list : {apps, std::string(kV1) + "/namespaces/edgeapplications"}) {
    HttpAnswer listed = Call("GET", list);
    ASSERT_EQ(listed.status, 200) << listed.body;
    bool found = false;
    const Json items = Body(listed)["items"];
    for (const Json& item : items) found = found || item["metadata"]["name"] == "app-web";
    EXPECT_TRUE(found) << list << ": " << listed.body;
  }

  // A request without a template, and an update that keeps the affinity as sent.
  HttpAnswer empty = Call("POST", apps, R"({"metadata":{"name":"app-empty"},"spec":{}})");
  EXPECT_EQ(empty.status, 400) << empty.body;
  EXPECT_EQ(Message(empty), "bad request: spec.workloadTemplate.manifests must hold a manifest");
  Json update = Json::parse(AppBody("app-web"));
  update["metadata"] = Body(got)["metadata"];
  HttpAnswer updated = Call("PUT", apps + "/app-web", update.dump());
  ASSERT_EQ(updated.status, 200) << updated.body;
  const Json after = Stored("app-web")["spec"]["workloadTemplate"]["manifests"][0];
  EXPECT_EQ(after["metadata"]["labels"], (Json{{"vorn.io/app", "x"}}));
  EXPECT_EQ(after["spec"]["template"]["spec"]["affinity"], Json::parse(R"({"nodeAffinity":{}})"));
  EXPECT_EQ(Call("DELETE", apps + "/app-web").status, 200);
  EXPECT_EQ(Call("GET", apps + "/app-web").status, 404);

  // The workspace-scoped version makes the same object.
  Json plain = Json::parse(AppBody("app-web2"));
  plain["spec"]["workloadTemplate"]["manifests"][0]["spec"]["template"]["spec"].erase("tolerations");
  HttpAnswer scoped = Call("POST", std::string(kV2) + "/namespaces/default/edgeapplications", plain.dump());
  ASSERT_EQ(scoped.status, 200) << scoped.body;
  const Json made2 = Stored("app-web2")["spec"]["workloadTemplate"]["manifests"][0];
  EXPECT_EQ(made2["kind"], "Deployment");
  EXPECT_EQ(made2["spec"]["template"]["spec"]["tolerations"],
            Json::parse(R"([{"key":"node-role.kubernetes.io/edge","operator":"Exists","effect":"NoSchedule"}])"));
  EXPECT_EQ(made2["spec"]["template"]["spec"]["affinity"], manifest["spec"]["template"]["spec"]["affinity"]);
}

TEST_F(EdgeAppsTest, DeployOverrideAndRemoveATargetNodeGroup) {
  const std::string app = std::string(kV1) + "/namespaces/default/edgeapplications/app-targets";
  ASSERT_EQ(Call("POST", std::string(kV1) + "/namespaces/default/edgeapplications", AppBody("app-targets")).status, 200);
  const std::string deploy =
      R"({"nodeGroupConfiguration":{"targetNodeGroup":"app-ng-east","overriderConfiguration":{"replicas":3,
          "imageConfigurations":[{"component":"Tag","operator":"replace","value":"1.1","containerIndex":0}]}}})";
  HttpAnswer deployed = Call("POST", app + "/targetnodegroups", deploy);
  ASSERT_EQ(deployed.status, 200) << deployed.body;
  EXPECT_EQ(Body(deployed)["nodeGroupConfiguration"]["targetNodeGroup"], "app-ng-east");
  HttpAnswer again = Call("POST", app + "/targetnodegroups", deploy);
  EXPECT_EQ(again.status, 409) << again.body;
  EXPECT_EQ(Message(again), "targetnodegroup app-ng-east already exists");
  EXPECT_EQ(Stored("app-targets")["spec"]["workloadScope"]["targetNodeGroups"][0]["overriders"]["imageOverriders"][0]
                ["predicate"]["path"],
            "/spec/template/spec/containers/0/image");

  HttpAnswer listed = Call("GET", app + "/targetnodegroups?page=1&pageSize=10");
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(Body(listed)["items"], Json::parse(R"([{"deploymentName":"web-app-ng-east","nodeGroupName":"app-ng-east",
      "replicas":3,"status":"Unknown","images":["nginx:1.1","reg.example/side:2.0"]}])"));
  EXPECT_EQ(Body(listed)["pagination"]["total"], 1);
  HttpAnswer one = Call("GET", app + "/targetnodegroups/app-ng-east");
  ASSERT_EQ(one.status, 200) << one.body;
  const Json conf = Body(one)["nodeGroupConfiguration"]["overriderConfiguration"];
  EXPECT_EQ(conf["replicas"], 3);
  EXPECT_EQ(conf["imageConfigurations"][0]["containerIndex"], 0);
  EXPECT_EQ(conf["imageConfigurations"][0]["component"], "Tag");

  // The cluster's other "app-" groups are the ones still free.
  HttpAnswer free = Call("GET", app + "/unassociatednodegroups?fuzzyName=app-ng");
  ASSERT_EQ(free.status, 200) << free.body;
  std::set<std::string> names;
  const Json groups = Body(free)["items"];
  for (const Json& g : groups) names.insert(g["metadata"]["name"]);
  EXPECT_EQ(names, (std::set<std::string>{"app-ng-lab", "app-ng-west"}));
  EXPECT_EQ(Body(free)["pagination"]["total"], 2);
  // Both lists page by themselves and refuse a negative page size alike.
  for (const std::string list : {"/targetnodegroups", "/unassociatednodegroups"}) {
    for (const std::string query : {"?pageSize=-1", "?page=-1&pageSize=-3"}) {
      HttpAnswer negative = Call("GET", app + list + query);
      EXPECT_EQ(negative.status, 400) << list << query << " " << negative.body;
      EXPECT_EQ(Message(negative), "pageSize must not be negative") << list << query;
    }
  }

  // The update replaces the overrides whole: the replicas go with them.
  HttpAnswer updated = Call("PUT", app + "/targetnodegroups/app-ng-east",
                            R"({"overriderConfiguration":{"imageConfigurations":[
                                {"component":"Registry","operator":"replace","value":"mirror.example"}]}})");
  ASSERT_EQ(updated.status, 200) << updated.body;
  const Json row = Body(Call("GET", app + "/targetnodegroups"))["items"][0];
  EXPECT_EQ(row["replicas"], 2);
  EXPECT_EQ(row["images"], Json::parse(R"(["mirror.example/nginx:1.0","mirror.example/side:2.0"])"));

  EXPECT_EQ(Call("DELETE", app + "/targetnodegroups/app-ng-east").status, 200);
  EXPECT_EQ(Body(Call("GET", app + "/targetnodegroups"))["items"], Json::array());
  HttpAnswer gone = Call("GET", app + "/targetnodegroups/app-ng-east");
  EXPECT_EQ(gone.status, 404) << gone.body;
  EXPECT_EQ(Message(gone), "targetnodegroup app-ng-east not found");
}

TEST_F(EdgeAppsTest, PreviewsAndOverrideFeatures) {
  ASSERT_EQ(Call("POST", std::string(kV1) + "/namespaces/default/edgeapplications", AppBody("app-preview")).status, 200);
  HttpAnswer images = Call("POST", std::string(kV1) + "/namespaces/default/edgeapplications/app-preview/verifyimage",
                           R"({"imageConfigurations":[{"component":"Registry","operator":"replace","value":"mirror.example"}]})");
  ASSERT_EQ(images.status, 200) << images.body;
  EXPECT_EQ(Body(images)["defaultImages"], Json::parse(R"(["nginx:1.0","reg.example/side:2.0"])"));
  EXPECT_EQ(Body(images)["newImages"], Json::parse(R"(["mirror.example/nginx:1.0","mirror.example/side:2.0"])"));

  Json image = Preview(kV1, "app-preview", Json::parse(R"({"type":"IMAGE","images":{"imageConfigurations":[
      {"component":"Tag","operator":"replace","value":"2.0","containerIndex":0}]}})"));
  EXPECT_EQ(image["templateValue"], Json::parse(R"({"nginx":"nginx:1.0","side":"reg.example/side:2.0"})"));
  EXPECT_EQ(image["currentValue"], Json::parse(R"({"nginx":"nginx:2.0","side":"reg.example/side:2.0"})"));

  // Texts are escaped for embedding; a container without env stays null.
  HttpAnswer env = Call("POST", std::string(kV1) + "/namespaces/default/edgeapplications/app-preview/verify",
                        R"({"type":"ENV","envs":{"envConfigurations":[{"containerName":"nginx","operator":"add",
                            "value":[{"name":"B","value":"<2>"}]}]}})");
  ASSERT_EQ(env.status, 200) << env.body;
  EXPECT_EQ(Body(env)["result"],
            R"({"templateValue":{"nginx":[{"name":"A","value":"1"}],"side":null},)"
            R"("currentValue":{"nginx":[{"name":"A","value":"1"},{"name":"B","value":"\u003c2\u003e"}],"side":null}})");

  // From KubeEdge 1.20 on a request for cpu alone keeps the memory; before
  // it, and always on the workspace-scoped version, the whole requirements go.
  const Json resources = Json::parse(R"({"type":"RESOURCE","resources":{"resourceConfigurations":[
      {"containerName":"nginx","value":{"requests":{"cpu":"200m"}}}]}})");
  Json v1 = Preview(kV1, "app-preview", resources);
  EXPECT_EQ(v1["templateValue"]["nginx"]["requests"], (Json{{"cpu", "100m"}, {"memory", "64Mi"}}));
  EXPECT_EQ(v1["currentValue"]["side"], nullptr);
  const bool merges = *unit_version_ >= "v1.20";
  EXPECT_EQ(v1["currentValue"]["nginx"]["requests"],
            merges ? (Json{{"cpu", "200m"}, {"memory", "64Mi"}}) : (Json{{"cpu", "200m"}}))
      << *unit_version_;
  Json v2 = Preview(kV2, "app-preview", resources);
  EXPECT_EQ(v2["currentValue"]["nginx"]["requests"], (Json{{"cpu", "200m"}}));

  HttpAnswer bad = Call("POST", std::string(kV1) + "/namespaces/default/edgeapplications/app-preview/verify",
                        R"({"type":"RESOURCE_UNSPECIFIED"})");
  EXPECT_EQ(bad.status, 400) << bad.body;
  EXPECT_EQ(Message(bad), "get workload template faied: unsupported type: RESOURCE_UNSPECIFIED");
  // A request that lacks what the preview needs is the caller's error, by
  // member; one that names what the template lacks fails as the engine does.
  const std::string preview = std::string(kV1) + "/namespaces/default/edgeapplications/app-preview";
  for (const auto& [route, body, status, message] : std::vector<std::tuple<std::string, std::string, int, std::string>>{
           {"/verify", R"({"type":"IMAGE"})", 400, "get new value failed: images: invalid image overrides type, none"},
           {"/verify", R"({"type":"ENV","envs":{"envConfigurations":[{"operator":"add"}]}})", 400,
            "get new value failed: envs.envConfigurations[0].containerName: container  not found"},
           {"/verify", R"({"type":"ENV","envs":{"envConfigurations":[{"containerName":"nope","operator":"add"}]}})", 500,
            "get new value failed: container nope not found"},
           {"/verifyimage", R"({"imageConfigurations":[{"component":"Tag","operator":"replace","value":"2","containerIndex":5}]})",
            500, "get new images failed: container index out of range"},
           {"/verifyimage", R"({"imageConfigurations":[{"component":"COMPONENT_UNSPECIFIED","operator":"replace"}]})", 500,
            "get new images failed: unsupported image component(COMPONENT_UNSPECIFIED)"}}) {
    HttpAnswer answer = Call("POST", preview + route, body);
    EXPECT_EQ(answer.status, status) << route << " " << answer.body;
    EXPECT_EQ(Message(answer), message) << route;
    if (status == 500) {
      EXPECT_EQ(Body(answer)["code"], 2) << route;
    }
  }

  for (const std::string base : {kV1, kV2}) {
    HttpAnswer features = Call("GET", base + "/edgeappoverridefeatures");
    ASSERT_EQ(features.status, 200) << features.body;
    const bool all = *unit_version_ > "v1.16.0";
    EXPECT_EQ(Body(features), (Json{{"replicasEnable", true},
                                    {"imagesEnable", true},
                                    {"envsEnable", all},
                                    {"commandArgsEnable", all},
                                    {"resourcesEnable", all}}))
        << *unit_version_;
  }
  HttpAnswer no_unit = Call("GET", "/apis/batch.vorn.io/v1alpha1/clusters/c9/edgeappoverridefeatures");
  EXPECT_EQ(no_unit.status, 400) << no_unit.body;
  EXPECT_EQ(Message(no_unit), "the cluster c9 is referenced by no edgeunit");
}

TEST_F(EdgeAppsTest, WorkspaceScopedRoutesRefuseClustersOutsideTheWorkspaceBeforeAnyQuarnCall) {
  const std::string user = run_->Env("USER_TOKEN");
  HttpAnswer own = HttpCall("GET", rest_ + kV2 + "/namespaces/default/edgeapplications", "", user);
  EXPECT_EQ(own.status, 200) << own.body;

  ASSERT_EQ(HttpCall("DELETE", run_->Env("QUARN_CONTROL_URL") + "/calls").status, 200);
  const std::string app = "/namespaces/default/edgeapplications/app-x";
  for (const auto& [prefix, workspace] : {std::pair{"/apis/batch.vorn.io/v1alpha2/workspaces/1", 1},
                                          std::pair{"/apis/batch.vorn.io/v1alpha2", 0}}) {
    for (const std::string& path : {std::string("/namespaces/default/edgeapplications"), std::string("/namespaces/edgeapplications"),
                                   app, app + "/targetnodegroups", app + "/targetnodegroups/app-ng-east",
                                   app + "/unassociatednodegroups", std::string("/edgeappoverridefeatures")}) {
      HttpAnswer a = HttpCall("GET", rest_ + prefix + "/clusters/c9" + path, "", user);
      EXPECT_EQ(a.status, 403) << path << ": " << a.body;
      EXPECT_EQ(Message(a), "cannot to access the c9 cluster in " + std::to_string(workspace) + " workspace") << path;
    }
  }
  // The unscoped version is judged at the gateway, in the caller's workspaces.
  HttpAnswer gateway = HttpCall("GET", rest_ + "/apis/batch.vorn.io/v1alpha1/clusters/c9" + app, "", user);
  EXPECT_EQ(gateway.status, 403) << gateway.body;
  EXPECT_EQ(Message(gateway), "cannot to access the c9 cluster in 0 workspace");
  EXPECT_EQ(Json::parse(QuarnCalls()), Json::array());
}

// The objects the list test stores straight into edge-1, bypassing
// portune; they go again however the test ends.
class StoredApps {
 public:
  explicit StoredApps(const std::string& kube_url) : kube_url_(kube_url) {}
  ~StoredApps() {
    for (const auto& [ns, name] : stored_) HttpCall("DELETE", Url(ns) + "/" + name);
  }
  // An application of `ns`; `broken`: its image overrider's operator is one
  // the enum does not know, so its spec does not decode; `listed_in`: the
  // namespace the sandbox's list answers give beside it, when not `ns`.
  HttpAnswer Store(const std::string& ns, const std::string& name, bool broken, const std::string& listed_in = "") {
    Json app = Json::parse(AppBody(name));
    app["apiVersion"] = "apps.kubeedge.io/v1alpha1";
    app["kind"] = "EdgeApplication";
    app["metadata"]["namespace"] = ns;
    if (!listed_in.empty()) app["metadata"]["annotations"]["sandbox.quarn.io/listed-namespace"] = listed_in;
    if (broken) {
      app["spec"]["workloadScope"]["targetNodeGroups"] = Json::parse(
          R"([{"name":"app-ng-east","overriders":{"imageOverriders":[{"component":"Tag","operator":"Replace","value":"2"}]}}])");
    }
    stored_.emplace_back(ns, name);
    return HttpCall("POST", Url(ns), app.dump());
  }
  void Remove(const std::string& ns, const std::string& name) {
    EXPECT_EQ(HttpCall("DELETE", Url(ns) + "/" + name).status, 200) << ns << "/" << name;
    std::erase(stored_, std::pair{ns, name});
  }

 private:
  std::string Url(const std::string& ns) const {
    return kube_url_ + "/clusters/edge-1/apis/apps.kubeedge.io/v1alpha1/namespaces/" + ns + "/edgeapplications";
  }
  std::string kube_url_;
  std::vector<std::pair<std::string, std::string>> stored_;
};

// One answer of either door: the status and, on success, the names listed.
struct Listed {
  bool ok = false;
  std::string error;  // the failure's text
  std::vector<std::string> names;
};

// A caller of the list tests.
struct Caller {
  std::string name, token, workspace;
};

// Every list across edge-1 as `caller` gets it, on both versions and both
// doors, with and without a namespace in the query: the failure, or the
// names listed of those in `kept` (the other tests' objects may be there
// beside them).
std::vector<std::pair<std::string, Listed>> EveryClusterList(const std::string& rest, grpc::Channel& channel,
                                                           const Caller& caller, const std::set<std::string>& kept) {
  std::vector<std::pair<std::string, Listed>> out;
  const std::string v2 = "/apis/batch.vorn.io/v1alpha2/workspaces/" + caller.workspace + "/clusters/edge-1";
  for (const std::string& path :
       {std::string(kV1) + "/namespaces/edgeapplications", v2 + "/namespaces/edgeapplications",
        v2 + "/namespaces/edgeapplications?namespace=res-apps"}) {
    HttpAnswer a = HttpCall("GET", rest + path, "", caller.token);
    Listed l{.ok = a.status == 200, .error = a.status == 200 ? "" : a.body};
    if (a.status != 200) {
      EXPECT_EQ(a.status, 500) << path << ": " << a.body;
    }
    for (const Json& item : Body(a).value("items", Json::array())) l.names.push_back(item["metadata"]["name"]);
    out.emplace_back("REST " + path, l);
  }
  for (const auto& [method, request] :
       {std::pair{"/vorn.io.api.batch.v1alpha1.EdgeApp/ListClusterEdgeApplications", Json{{"cluster", "edge-1"}}},
        std::pair{"/vorn.io.api.batch.v1alpha2.EdgeApp/ListClusterEdgeApplications",
                  Json{{"workspaceId", caller.workspace}, {"cluster", "edge-1"}}}}) {
    batch::v1alpha1::ListEdgeApplicationsRequest v1_req;
    batch::v1alpha2::edgeapp::ListEdgeApplicationsRequest v2_req;
    google::protobuf::Message& req = absl::StrContains(method, "v1alpha1")
                                         ? static_cast<google::protobuf::Message&>(v1_req)
                                         : static_cast<google::protobuf::Message&>(v2_req);
    EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(request.dump(), &req).ok());
    std::string answer;
    grpc::Status st = UnaryCall(channel, method, req.SerializeAsString(), caller.token, &answer);
    Listed l{.ok = st.ok(), .error = st.error_message()};
    if (!st.ok()) {
      EXPECT_EQ(st.error_code(), grpc::StatusCode::INTERNAL) << method << ": " << st.error_message();
    }
    batch::v1alpha1::ListEdgeApplicationsResponse v1_resp;
    batch::v1alpha2::edgeapp::ListEdgeApplicationsResponse v2_resp;
    if (absl::StrContains(method, "v1alpha1")) {
      EXPECT_TRUE(v1_resp.ParseFromString(answer));
      for (const auto& app : v1_resp.items()) l.names.push_back(app.metadata().name());
    } else {
      EXPECT_TRUE(v2_resp.ParseFromString(answer));
      for (const auto& app : v2_resp.items()) l.names.push_back(app.metadata().name());
    }
    out.emplace_back(std::string("gRPC ") + method, l);
  }
  for (auto& [where, l] : out) {
    std::erase_if(l.names, [&](const std::string& n) { return !kept.contains(n); });
  }
  return out;
}

// A list across the cluster that meets one object that does not decode:
// callers who may see it get the decoder's failure, a caller granted other
// namespaces one by one the rest, on both versions and both doors, with and
// without a namespace in the query.
TEST_F(EdgeAppsTest, AnObjectThatDoesNotDecodeFailsOnlyTheListsOfCallersWhoMaySeeIt) {
  StoredApps stored(run_->Env("KUBE_URL"));
  ASSERT_EQ(stored.Store("res-apps", "app-tenant-own", false).status, 201);
  auto channel = grpc::CreateChannel(run_->Env("GRPC_ADDRESS"), grpc::InsecureChannelCredentials());

  const std::vector<Caller> callers = {{"whole", run_->Env("TOKEN_WHOLE"), "11"},
                                       {"tenant", run_->Env("TOKEN_TENANT"), "13"},
                                       {"admin", admin_, "1"}};
  // The edge applications "app-tenant-own" and "app-broken" of edge-1's
  // namespaces as each route lists them for the caller (of the objects of
  // this test; the other tests' may be there beside them).
  auto lists = [&](const Caller& caller) {
    return EveryClusterList(rest_, *channel, caller, {"app-tenant-own", "app-broken"});
  };
  auto expect = [&](const Caller& caller, bool fails, const std::vector<std::string>& names) {
    for (const auto& [where, l] : lists(caller)) {
      SCOPED_TRACE(caller.name + " " + where);
      if (fails) {
        EXPECT_FALSE(l.ok);
        EXPECT_TRUE(absl::StrContains(l.error, "ListClusterEdgeApplications: build edgeapplication failed: "))
            << l.error;
        EXPECT_TRUE(absl::StrContains(l.error, "Replace")) << l.error;
        continue;
      }
      EXPECT_TRUE(l.ok) << l.error;
      EXPECT_EQ(l.names, names);
    }
  };

  // Outside the tenant's namespace: only the callers who may see it fail.
  ASSERT_EQ(stored.Store("default", "app-broken", true).status, 201);
  expect(callers[0], true, {});
  expect(callers[1], false, {"app-tenant-own"});
  expect(callers[2], true, {});
  stored.Remove("default", "app-broken");

  // Inside it: the tenant may see it, so its lists fail as the others'.
  ASSERT_EQ(stored.Store("res-apps", "app-broken", true).status, 201);
  for (const Caller& caller : callers) expect(caller, true, {});
  stored.Remove("res-apps", "app-broken");

  // Once it is gone every list answers.
  expect(callers[0], false, {"app-tenant-own"});
  expect(callers[1], false, {"app-tenant-own"});
  expect(callers[2], false, {"app-tenant-own"});
}

// A list answer that gives an object a namespace other than its own: the
// tenant of res-apps sees neither the object of default that the answer
// puts in res-apps, nor its own-namespace object put in default; callers
// who see the whole cluster get both, on both versions and both doors.
TEST_F(EdgeAppsTest, AnObjectIsListedByItsOwnNamespaceWhateverQuarnGivesBesideIt) {
  StoredApps stored(run_->Env("KUBE_URL"));
  ASSERT_EQ(stored.Store("res-apps", "app-side-own", false).status, 201);
  ASSERT_EQ(stored.Store("default", "app-side-lies", false, "res-apps").status, 201);
  ASSERT_EQ(stored.Store("res-apps", "app-side-hides", false, "default").status, 201);
  auto channel = grpc::CreateChannel(run_->Env("GRPC_ADDRESS"), grpc::InsecureChannelCredentials());
  const std::set<std::string> ours = {"app-side-own", "app-side-lies", "app-side-hides"};
  struct Case {
    Caller caller;
    std::vector<std::string> shown;  // sorted
  } cases[] = {
      {{"tenant", run_->Env("TOKEN_TENANT"), "13"}, {"app-side-own"}},
      {{"whole", run_->Env("TOKEN_WHOLE"), "11"}, {"app-side-hides", "app-side-lies", "app-side-own"}},
      {{"admin", admin_, "1"}, {"app-side-hides", "app-side-lies", "app-side-own"}},
  };
  for (const Case& c : cases) {
    for (auto& [where, l] : EveryClusterList(rest_, *channel, c.caller, ours)) {
      SCOPED_TRACE(c.caller.name + " " + where);
      ASSERT_TRUE(l.ok) << l.error;
      std::sort(l.names.begin(), l.names.end());
      EXPECT_EQ(l.names, c.shown);
    }
  }
}

TEST_F(EdgeAppsTest, MutatedBodiesOnEveryRouteAreAnswered) {
  auto all = GatewayRoutes();
  ASSERT_TRUE(all.ok()) << all.status();
  const auto routes = RoutesOfServices(*all, {"vorn.io.api.batch.v1alpha1.EdgeApp", "vorn.io.api.batch.v1alpha2.EdgeApp"});
  ASSERT_EQ(routes.size(), 45u);
  const FuzzReport report = FuzzRoutes(
      routes, {.rest_url = rest_, .bearer = admin_, .bodies_per_route = 8, .seed_bodies = {AppBody("app-fuzz")}});
  for (const auto& [status, n] : report.statuses) {
    std::cout << "status " << status << ": " << n << ", first: " << report.first_of_status.at(status) << "\n";
  }
  EXPECT_TRUE(report.unanswered.empty()) << absl::StrJoin(report.unanswered, "\n");
  EXPECT_EQ(report.statuses.count(0), 0u);
  HttpAnswer after = Call("GET", std::string(kV1) + "/namespaces/default/edgeapplications");
  EXPECT_EQ(after.status, 200) << after.body;
}

}  // namespace
}  // namespace vorn::e2e
