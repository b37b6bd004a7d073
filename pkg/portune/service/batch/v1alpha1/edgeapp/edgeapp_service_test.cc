// The edge-application service of both batch versions over an in-memory
// member cluster: what a create makes of the template, the target node
// groups' rows, pages and writes, previews, the version gate and the reach
// checks of both versions.
#include "pkg/domainobj/keys/testing/resolved_call.h"
#include "pkg/portune/service/batch/v1alpha1/edgeapp/edgeapp_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/match.h"
#include "google/protobuf/text_format.h"
#include "nlohmann/json.hpp"
#include "pkg/domainobj/keys/call_metadata.h"
#include "pkg/integration/userresources/testing/fake_visible_resources.h"
#include "pkg/portune/service/batch/v1alpha2/edgeapp/edgeapp_service.h"
#include "pkg/portune/testing/reach_step.h"
#include "quarn.io/api/v1alpha1/quarn_apiextensions.client_unimplemented.h"

namespace vorn::portune::biz::edgeapp {
namespace {

using nlohmann::json;
namespace userresources = integration::userresources;

// Runs the edge-application service once per batch version against an in-memory member cluster, so
// a shared rule is written once and a difference is chosen by kWorkspaceScoped. A test seeds the
// fake with JSON, sends a request parsed from text format, and checks the answer, the JSON written
// back or the call counters. Tests of writes, pages and previews call the service directly, while
// the reach tests go through the authorization step first. The fake, the edge units and the grants
// are shared by pointer with the service, so a change made after setup affects the next call.
template <class Msg>
Msg Parse(const std::string& text) {
  Msg m;
  // A parse failure is recorded but does not stop the test, since a fatal assertion needs a
  // function returning void. The message comes back as far as it was filled, so later failures may
  // only follow from this one.
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &m)) << text;
  return m;
}

json StoredAppJSON();

// Edge applications of namespace "default" and node groups of one cluster,
// kept as the JSON the service writes.
class MemberCluster final : public ::quarn::io::api::v1alpha1::ApiextensionsClientUnimplemented {
 public:
  // Keyed by object name alone: the cluster and namespace of a request are ignored, so the same
  // "app" answers a read in "default" and one in "apps".
  std::map<std::string, std::string> apps;
  std::vector<std::string> node_groups;
  std::vector<std::pair<std::string, std::string>> cluster_apps;  // namespace, name: every namespace's
  // Of cluster_apps, those whose stored spec does not decode.
  std::set<std::string> broken_apps;
  // Of cluster_apps, the namespace a list answer gives beside an object
  // where it is not the object's own.
  std::map<std::string, std::string> side_namespaces;
  // Counts reads, lists and writes alike, so an unchanged value proves that a refusal came before
  // the member cluster was asked. A write raises this counter and the one below.
  int calls = 0;
  int updates = 0;

  absl::Status GetCustomResourceJSON(utils::grpc::ClientCall*, const apiext::GetCustomResourceJSONRequest& r,
                                     apiext::GetCustomResourceJSONResponse* resp) override {
    ++calls;
    auto it = apps.find(r.name());
    if (it == apps.end()) return absl::Status(absl::StatusCode::kNotFound, r.name() + " not found");
    resp->set_data(it->second);
    return absl::OkStatus();
  }
  absl::Status UpdateCustomResource(utils::grpc::ClientCall*, const apiext::UpdateCustomResourceRequest& r,
                                    apiext::UpdateCustomResourceResponse* resp) override {
    ++calls;
    ++updates;
    // Stores the text as sent, whatever resourceVersion it carries, and creates the entry when
    // there is none. No conflict is simulated; tests look at the written JSON instead.
    apps[r.name()] = r.data();
    resp->set_data(r.data());
    return absl::OkStatus();
  }
  // A template because the cluster-wide and the namespaced list have different response types with
  // the same fields. Whether an item is broken or carries another side namespace is looked up by
  // name only, so names in cluster_apps must be unique wherever those sets are used.
  template <class Response>
  void AnswerClusterApps(Response* resp) {
    for (const auto& [ns, name] : cluster_apps) {
      json app = StoredAppJSON();
      app["metadata"]["namespace"] = ns;
      app["metadata"]["name"] = name;
      if (broken_apps.contains(name)) {
        // The capitalised "Replace" is what the decoder rejects; the valid requests in these tests
        // spell it "replace". Only the spec is spoilt, so metadata.namespace can still be read
        // from the JSON. json::array is spelled out because nlohmann can otherwise read a brace
        // list of pairs as an object.
        app["spec"]["workloadScope"]["targetNodeGroups"] =
            json::array({{{"name", "g1"}, {"overriders", {{"imageOverriders", json::array({{{"operator", "Replace"}}})}}}}});
      }
      // As quarn answers: the object's name and namespace beside its text.
      auto* item = resp->add_items();
      item->set_name(name);
      item->set_namespace_(side_namespaces.contains(name) ? side_namespaces.at(name) : ns);
      item->set_data(app.dump());
    }
    // Counts the whole list, before the service leaves out what the caller may not see.
    resp->mutable_pagination()->set_total(static_cast<int32_t>(cluster_apps.size()));
  }
  absl::Status ListClusterCustomResources(utils::grpc::ClientCall*, const apiext::ListClusterCustomResourcesRequest&,
                                          apiext::ListClusterCustomResourcesResponse* resp) override {
    ++calls;
    AnswerClusterApps(resp);
    return absl::OkStatus();
  }
  absl::Status ListCustomResources(utils::grpc::ClientCall*, const apiext::ListCustomResourcesRequest& r,
                                   apiext::ListCustomResourcesResponse* resp) override {
    ++calls;
    // Without a namespace quarn lists every namespace's.
    if (r.resource() == "edgeapplications" && r.namespace_().empty()) {
      AnswerClusterApps(resp);
      return absl::OkStatus();
    }
    // What remains must be a node group list; a list of edge applications within one namespace
    // fails this expectation. No pagination is set, so the page numbers checked for node groups
    // are the service's own work.
    EXPECT_EQ(r.resource(), "nodegroups");
    for (const auto& name : node_groups) {
      resp->add_items()->set_data(json{{"apiVersion", "apps.kubeedge.io/v1alpha1"},
                                       {"kind", "NodeGroup"},
                                       {"metadata", {{"name", name}}}}
                                      .dump());
    }
    return absl::OkStatus();
  }
};

// Builds the unit anew on each lookup, so a version a test sets between two calls is seen by the
// second. The base gets a null pointer, which is enough here because the lookup is overridden.
class EdgeUnits final : public integration::kube::EdgeUnitInformer {
 public:
  EdgeUnits() : EdgeUnitInformer(nullptr) {}
  std::string version = "v1.17.0";
  absl::StatusOr<std::shared_ptr<const integration::kube::EdgeUnit>> GetByCluster(const std::string& cluster) const override {
    // An unknown cluster is an OK result holding a null pointer, not an error, so a caller has to
    // test the pointer as well as the status.
    if (cluster != "edge-1") return std::shared_ptr<const integration::kube::EdgeUnit>();
    auto unit = std::make_shared<integration::kube::EdgeUnit>();
    unit->spec.cluster_ref = cluster;
    unit->spec.kubeedge_version = version;
    return unit;
  }
};

// Workspace 1 holds "edge-1" whole, workspace 2 only its namespace "apps".
std::shared_ptr<userresources::testing::FakeVisibleResources> Workspaces() {
  // Workspace 3 gets no grant, which makes it the stranger of the reach tests.
  auto workspaces = std::make_shared<userresources::testing::FakeVisibleResources>();
  workspaces->GrantCluster(1, "edge-1");
  workspaces->GrantNamespace(2, "edge-1", "apps");
  return workspaces;
}

// The call as both doors make it: the authorization step's reach, then the
// service. `method`: "GetEdgeApplication".
template <class M, class Request, class Handler>
absl::Status Through(CallContext& ctx, userresources::testing::FakeVisibleResources& workspaces, std::string_view method,
                     const Request& req, Handler handler) {
  // The reach step is given the full RPC path, so the version in it must match M. The conditional
  // picks the service part first, and only then is the method name appended to whichever was
  // picked.
  const std::string full =
      std::string(M::kWorkspaceScoped ? "/vorn.io.api.batch.v1alpha2.EdgeApp/" : "/vorn.io.api.batch.v1alpha1.EdgeApp/")
          .append(method);
  return portune::testing::ThroughReach(ctx, workspaces, full, req, handler);
}

// A stored application: Deployment "web" with containers nginx and side.
json StoredApp(json targets = json::array(), json status = json::array()) {
  // Later expectations hang on these values: nginx has a command and resource requests, side has
  // neither, so previews show null for side. nginx is container 0 and side container 1, which
  // makes containers/1/image the path of side's image.
  json app = json::parse(R"({"kind":"EdgeApplication","apiVersion":"apps.kubeedge.io/v1alpha1",
    "metadata":{"name":"app","namespace":"default","resourceVersion":"7"},
    "spec":{"workloadTemplate":{"manifests":[{"kind":"Deployment","apiVersion":"apps/v1","metadata":{"name":"web"},
      "spec":{"template":{"spec":{"containers":[
        {"name":"nginx","image":"nginx:1.0","command":["sh"],"resources":{"requests":{"cpu":"100m","memory":"64Mi"}}},
        {"name":"side","image":"reg.example/side:2.0"}]}}}}]}}})");
  // An empty argument leaves its member out altogether, so the default object has no workloadScope
  // and no status rather than empty arrays in them. Otherwise operator[] creates the levels in
  // between.
  if (!targets.empty()) app["spec"]["workloadScope"]["targetNodeGroups"] = targets;
  if (!status.empty()) app["status"]["workloadStatus"] = status;
  return app;
}

json StoredAppJSON() { return StoredApp(); }

// Each test gets its own fake cluster, units, grants and service, so nothing stored or counted
// carries over. In a typed test the fixture is a dependent type, hence this-> before its members
// and the extra template keyword before Request.
template <class M>
class EdgeAppServiceTest : public ::testing::Test {
 protected:
  using Service = EdgeAppService<M>;
  void SetUp() override {
    // ctx_ belongs to a caller of workspace 1, which holds edge-1 whole, so the tests that use it
    // are not about reach. Both keys are added before the context is resolved from them.
    ctx_.metadata.Add(domainobj::keys::kAuthorization, "Bearer t");
    ctx_.metadata.Add(domainobj::keys::kWorkspacesIDs, "1");
    domainobj::keys::testing::ResolveFromIdentityKeys(ctx_);
    service_ = std::make_unique<Service>(quarn_, units_, workspaces_);
  }
  void Store(const json& app) { quarn_->apps["app"] = app.dump(); }
  // Needs a Store or a successful write before it: operator[] would add an empty text for a
  // missing key, and parsing that throws.
  json Stored() { return json::parse(quarn_->apps["app"]); }
  // Names the cluster the edge units know and the key Store writes to, then appends the fields a
  // test adds. Tests that need another namespace, or leave one of these members out, parse their
  // own text instead.
  template <class Req>
  Req Request(const std::string& text) {
    return Parse<Req>(R"(cluster: "edge-1" namespace: "default" name: "app" )" + text);
  }

  std::shared_ptr<MemberCluster> quarn_ = std::make_shared<MemberCluster>();
  std::shared_ptr<EdgeUnits> units_ = std::make_shared<EdgeUnits>();
  std::shared_ptr<userresources::testing::FakeVisibleResources> workspaces_ = Workspaces();
  std::unique_ptr<Service> service_;
  CallContext ctx_;
};
using Versions = ::testing::Types<service::batch::v1alpha1::EdgeAppMessages, service::batch::v1alpha2::EdgeAppMessages>;
// Each TYPED_TEST below runs once for v1alpha1 and once for v1alpha2, so an expectation without a
// branch on M is a rule of both. The list is passed as an alias because the macro would split it
// at its comma.
TYPED_TEST_SUITE(EdgeAppServiceTest, Versions);

// The input is chosen so that changes leave a trace: the label has the value x, the pod already
// has a toleration and a podAffinity, and a second manifest lies beside the first. The flag is
// true for a create and false for an update.
TYPED_TEST(EdgeAppServiceTest, CreateMakesTheFirstManifestAnEdgeDeploymentAndUpdateOnlyTolerates) {
  using M = TypeParam;
  auto spec = Parse<typename M::EdgeApplicationSpec>(R"pb(
    workloadTemplate {
      manifests { metadata { name: "web" labels { key: "vorn.io/app" value: "x" } }
                  spec { template { metadata { labels { key: "b" value: "2" } labels { key: "a" value: "1" } }
                                    spec { tolerations { key: "other" }
                                           affinity { podAffinity {} } } } } }
      manifests { spec { template {} } } })pb");
  // Copied before the first call, because PrepareManifest changes the spec in place and the update
  // must start from the same input.
  auto update = spec;
  ASSERT_TRUE(PrepareManifest<M>(&spec, true).ok());
  const auto& first = spec.workloadtemplate().manifests(0);
  EXPECT_EQ(first.kind(), "Deployment");
  EXPECT_EQ(first.apiversion(), "apps/v1");
  EXPECT_EQ(first.metadata().labels().at("vorn.io/app"), "");
  EXPECT_EQ(first.metadata().labels().at("vorn.io/edgeappplication"), "");
  const auto& pod = first.spec().template_().spec();
  // The caller's toleration stays at index 0 and the edge one is appended at index 1. Fatal, since
  // the next line reads index 1.
  ASSERT_EQ(pod.tolerations_size(), 2);
  EXPECT_EQ(pod.tolerations(1).key(), "node-role.kubernetes.io/edge");
  // The caller's affinity is replaced, not merged: podAffinity is gone and an anti-affinity over
  // host names takes its place. Being preferred and not required, it still lets the scheduler put
  // two replicas on one host when there is no other.
  EXPECT_FALSE(pod.affinity().has_podaffinity());
  const auto& term = pod.affinity().podantiaffinity().preferredduringschedulingignoredduringexecution(0);
  EXPECT_EQ(term.weight(), 100);
  EXPECT_EQ(term.podaffinityterm().topologykey(), "kubernetes.io/hostname");
  // Expression 0 is for label a although b was given first. A protobuf map promises no order of
  // iteration, so the keys need a fixed order for one template to give the same term each time.
  EXPECT_EQ(term.podaffinityterm().labelselector().matchexpressions(0).key(), "a");
  EXPECT_EQ(term.podaffinityterm().labelselector().matchexpressions(0).values(0), "1");
  // The second manifest is sent as given; an edge toleration already there stays alone.
  EXPECT_FALSE(spec.workloadtemplate().manifests(1).has_kind());
  EXPECT_EQ(spec.workloadtemplate().manifests(1).spec().template_().spec().tolerations_size(), 0);
  // Preparing an already prepared spec must not add again: the count stays 2 and does not become
  // 3.
  ASSERT_TRUE(PrepareManifest<M>(&spec, true).ok());
  EXPECT_EQ(spec.workloadtemplate().manifests(0).spec().template_().spec().tolerations_size(), 2);

  // The update keeps what a create overwrites: kind stays unset, the label keeps x and podAffinity
  // survives. Tolerations still go from 1 to 2.
  ASSERT_TRUE(PrepareManifest<M>(&update, false).ok());
  EXPECT_FALSE(update.workloadtemplate().manifests(0).has_kind());
  EXPECT_EQ(update.workloadtemplate().manifests(0).metadata().labels().at("vorn.io/app"), "x");
  EXPECT_TRUE(update.workloadtemplate().manifests(0).spec().template_().spec().affinity().has_podaffinity());
  EXPECT_EQ(update.workloadtemplate().manifests(0).spec().template_().spec().tolerations_size(), 2);

  // Both gaps are the caller's error and the message gives the path of the missing field. A
  // manifest with a spec but no template is refused because there is no pod for the toleration to
  // go to.
  for (const auto& [text, message] :
       std::vector<std::pair<std::string, std::string>>{
           {"", "bad request: spec.workloadTemplate.manifests must hold a manifest"},
           {"workloadTemplate { manifests { spec {} } }",
            "bad request: spec.workloadTemplate.manifests[0].spec.template is required"}}) {
    auto bad = Parse<typename M::EdgeApplicationSpec>(text);
    absl::Status st = PrepareManifest<M>(&bad, true);
    EXPECT_EQ(st.code(), absl::StatusCode::kInvalidArgument) << text;
    EXPECT_EQ(st.message(), message);
  }
}

// ng1 overrides replicas and an image, ng2 has no overriders at all, and the three edge- names
// exist for the name filter. Two status entries end in -ng1, so the row has to choose between
// them.
TYPED_TEST(EdgeAppServiceTest, TargetRowsNameTheirDeploymentAndFallBackForReplicasAndCondition) {
  using M = TypeParam;
  this->Store(StoredApp(
      json::parse(R"([{"name":"ng1","overriders":{"replicas":4,"imageOverriders":[
                         {"component":"Tag","operator":"replace","value":"2","predicate":{"path":"/spec/template/spec/containers/1/image"}}]}},
                      {"name":"ng2"},{"name":"edge-a","overriders":{}},{"name":"edge-b","overriders":{}},{"name":"edge-c","overriders":{}}])"),
      json::parse(R"([{"conditions":"Processing","identifier":{"name":"web-ng1"}},
                      {"conditions":"Available","identifier":{"name":"other-ng1"}},{"identifier":{"name":"web-ng2"}}])")));
  typename M::ListTargetNodeGroupsResponse all;
  ASSERT_TRUE(this->service_->ListTargetNodeGroups(this->ctx_, this->template Request<typename M::ListTargetNodeGroupsRequest>(""), all).ok());
  ASSERT_EQ(all.items_size(), 5);
  EXPECT_EQ(all.items(0).deploymentname(), "web-ng1");
  // The override's 4 counts. ng2 below has none and the stored Deployment gives no replicas
  // either, so its row falls back to 1, the Kubernetes default.
  EXPECT_EQ(all.items(0).replicas(), 4);
  EXPECT_EQ(static_cast<int>(all.items(0).status()), 1);  // the earlier match wins
  // The override's path points at container 1, so only side's tag goes from 2.0 to 2 and nginx:1.0
  // passes through. The row shows the images this group runs, not those of the template.
  EXPECT_EQ(std::vector<std::string>(all.items(0).images().begin(), all.items(0).images().end()),
            (std::vector<std::string>{"nginx:1.0", "reg.example/side:2"}));
  EXPECT_EQ(all.items(1).replicas(), 1);
  // web-ng2 has a status entry without conditions, which gives 0 like a missing value rather than
  // an error.
  EXPECT_EQ(static_cast<int>(all.items(1).status()), 0);

  // Windows of the filtered rows; a page size of 0 counts no pages rather than dividing by it.
  struct Case {
    std::string request;
    std::vector<std::string> names;
    int total, pages;
  };
  // Totals count the filtered rows before the window is cut, and pages round up, so 5 rows of 2
  // make 3. Page 2 takes rows 3 and 4, page 4 starts past the end and is empty without an error,
  // and page 0 reads as the first page. A size of 0 gives all rows.
  for (const Case& c : std::vector<Case>{{"fuzzy_name: \"edge\"", {"edge-a", "edge-b", "edge-c"}, 3, 0},
                                         {"page: 2 page_size: 2", {"edge-a", "edge-b"}, 5, 3},
                                         {"page: 4 page_size: 2", {}, 5, 3},
                                         {"page: 0 page_size: 2", {"ng1", "ng2"}, 5, 3},
                                         {"page: 1 page_size: 0", {"ng1", "ng2", "edge-a", "edge-b", "edge-c"}, 5, 0}}) {
    typename M::ListTargetNodeGroupsResponse page;
    ASSERT_TRUE(this->service_->ListTargetNodeGroups(this->ctx_, this->template Request<typename M::ListTargetNodeGroupsRequest>(c.request), page).ok());
    std::vector<std::string> names;
    for (const auto& row : page.items()) names.push_back(row.nodegroupname());
    EXPECT_EQ(names, c.names) << c.request;
    EXPECT_EQ(page.pagination().total(), c.total) << c.request;
    EXPECT_EQ(page.pagination().pages(), c.pages) << c.request;
  }

  // A stored Deployment without a name cannot name its rows.
  json nameless = StoredApp(json::parse(R"([{"name":"ng1"}])"));
  // Only the name is removed, so the Deployment is still found and the failure comes from naming
  // the rows. The code is Internal because the stored object is at fault, not the request.
  nameless["spec"]["workloadTemplate"]["manifests"][0]["metadata"].erase("name");
  this->Store(nameless);
  typename M::ListTargetNodeGroupsResponse none;
  absl::Status st = this->service_->ListTargetNodeGroups(this->ctx_, this->template Request<typename M::ListTargetNodeGroupsRequest>(""), none);
  EXPECT_EQ(st.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(st.message(), "the stored edge application's manifest has no metadata.name");
  json no_deployment = StoredApp(json::parse(R"([{"name":"ng1"}])"));
  no_deployment["spec"]["workloadTemplate"]["manifests"][0]["kind"] = "StatefulSet";
  this->Store(no_deployment);
  st = this->service_->ListTargetNodeGroups(this->ctx_, this->template Request<typename M::ListTargetNodeGroupsRequest>(""), none);
  EXPECT_EQ(st.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(st.message(), "the stored edge application has no Deployment manifest");
}

TYPED_TEST(EdgeAppServiceTest, TargetWritesKeepTheObjectAsReadAndRefuseWhatIsMissing) {
  using M = TypeParam;
  // A status is stored so that its absence after the write means something: the service drops it
  // from what it sends.
  this->Store(StoredApp(json::array(), json::parse(R"([{"conditions":"Available","identifier":{"name":"web-x"}}])")));
  // containerIndex 1 is stored as the path /spec/template/spec/containers/1/image, and the read
  // further down turns that path back into 1.
  auto deploy = this->template Request<typename M::DeployTargetNodeGroupRequest>(R"pb(
    nodeGroupConfiguration { targetNodeGroup: "ng1" overriderConfiguration { replicas: 2
      imageConfigurations { component: Registry operator: replace value: "m.example" containerIndex: 1 } } })pb");
  typename M::DeployTargetNodeGroupResponse deployed;
  ASSERT_TRUE(this->service_->DeployTargetNodeGroup(this->ctx_, deploy, deployed).ok());
  json stored = this->Stored();
  // The resourceVersion must go back as it was read: Kubernetes uses it to refuse an update of an
  // object that has changed since, and without it a concurrent write could be lost.
  EXPECT_EQ(stored["metadata"]["resourceVersion"], "7");
  EXPECT_FALSE(stored.contains("status"));
  // Parsed JSON is compared, so member order does not matter but an extra member would fail. The
  // stored object had no workloadScope; the first deploy creates it.
  EXPECT_EQ(stored["spec"]["workloadScope"]["targetNodeGroups"],
            json::parse(R"([{"name":"ng1","overriders":{"imageOverriders":[{"component":"Registry","operator":"replace",
                "predicate":{"path":"/spec/template/spec/containers/1/image"},"value":"m.example"}],"replicas":2}}])"));

  // A second deploy to the group writes nothing.
  const int updates = this->quarn_->updates;
  EXPECT_EQ(this->service_->DeployTargetNodeGroup(this->ctx_, deploy, deployed).code(), absl::StatusCode::kAlreadyExists);
  // Shows that the refusal came before the write, which the status code alone would not.
  EXPECT_EQ(this->quarn_->updates, updates);

  typename M::GetTargetNodeGroupResponse got;
  ASSERT_TRUE(this->service_->GetTargetNodeGroup(this->ctx_, this->template Request<typename M::GetTargetNodeGroupRequest>("targetnodegroup: \"ng1\""), got).ok());
  EXPECT_EQ(got.nodegroupconfiguration().overriderconfiguration().imageconfigurations(0).containerindex(), 1);

  auto update = this->template Request<typename M::UpdateTargetNodeGroupsRequest>(
      "targetnodegroup: \"ng1\" overriderConfiguration { replicas: 5 }");
  typename M::UpdateTargetNodeGroupsResponse updated;
  ASSERT_TRUE(this->service_->UpdateTargetNodeGroups(this->ctx_, update, updated).ok());
  // An update replaces the group's overriders whole. The request gives only replicas, so the
  // Registry override from the deploy is gone; a caller who wants to keep it must send it again.
  EXPECT_EQ(this->Stored()["spec"]["workloadScope"]["targetNodeGroups"][0]["overriders"], json::parse(R"({"replicas":5})"));

  typename M::DeployTargetNodeGroupResponse d;
  typename M::UpdateTargetNodeGroupsResponse u;
  // Both requests name the application but leave out the message that carries the change. An
  // update of the existing ng1 without overriderConfiguration is refused rather than taken as a
  // wish to clear its overrides.
  for (const auto& [st, message] : std::vector<std::pair<absl::Status, std::string>>{
           {this->service_->DeployTargetNodeGroup(this->ctx_, this->template Request<typename M::DeployTargetNodeGroupRequest>(""), d),
            "nodeGroupConfiguration is required"},
           {this->service_->UpdateTargetNodeGroups(this->ctx_, this->template Request<typename M::UpdateTargetNodeGroupsRequest>("targetnodegroup: \"ng1\""), u),
            "overriderConfiguration is required"}}) {
    EXPECT_EQ(st.code(), absl::StatusCode::kInvalidArgument);
    EXPECT_EQ(st.message(), message);
  }
  google::protobuf::Empty empty;
  // Deleting a group that is not targeted is NotFound, not a silent success. The application
  // itself exists, so the text names the group.
  absl::Status missing = this->service_->DeleteTargetNodeGroup(this->ctx_, this->template Request<typename M::DeleteTargetNodeGroupRequest>("targetnodegroup: \"ng9\""), empty);
  EXPECT_EQ(missing.code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(missing.message(), "targetnodegroup ng9 not found");

  // A stored path the index cannot be read from.
  json bad = this->Stored();
  // x stands where the container number belongs. The object still decodes, so the failure comes
  // from turning the path into an index, and it is Internal because the path was stored and not
  // sent.
  bad["spec"]["workloadScope"]["targetNodeGroups"][0]["overriders"]["imageOverriders"] =
      json::parse(R"([{"component":"Tag","operator":"add","predicate":{"path":"/spec/template/spec/containers/x/image"}}])");
  this->Store(bad);
  absl::Status unreadable = this->service_->GetTargetNodeGroup(this->ctx_, this->template Request<typename M::GetTargetNodeGroupRequest>("targetnodegroup: \"ng1\""), got);
  EXPECT_EQ(unreadable.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(unreadable.message(), "error parsing container index: strconv.ParseInt: parsing \"x\": invalid syntax");
}

TYPED_TEST(EdgeAppServiceTest, UnassociatedNodeGroupsArePagedAfterTheTargetedOnesGo) {
  using M = TypeParam;
  this->Store(StoredApp(json::parse(R"([{"name":"b","overriders":{}}])")));
  this->quarn_->node_groups = {"a", "b", "c"};
  struct Case {
    std::string request;
    std::vector<std::string> names;
    int page, page_size, pages;
  };
  // Paging runs over a and c, the groups left once b is dropped. Page 2 of size 1 is c; had the
  // page been cut first, it would be b and then nothing. Page 0 with size 0 takes the defaults,
  // page 1 and size 10, while page -1 with size 0 gives both groups and reports page -1 and a size
  // of 2, the number of groups.
  for (const Case& c : std::vector<Case>{{"page: 1 page_size: 10", {"a", "c"}, 1, 10, 1},
                                         {"page: 2 page_size: 1", {"c"}, 2, 1, 2},
                                         {"page: 0 page_size: 0", {"a", "c"}, 1, 10, 1},
                                         {"page: -1 page_size: 0", {"a", "c"}, -1, 2, 1}}) {
    typename M::ListNodeGroupResponse resp;
    ASSERT_TRUE(this->service_->ListEdgeAppUnassociatedNodeGroups(this->ctx_, this->template Request<typename M::ListTargetNodeGroupsRequest>(c.request), resp).ok());
    std::vector<std::string> names;
    for (const auto& g : resp.items()) names.push_back(g.metadata().name());
    EXPECT_EQ(names, c.names) << c.request;
    EXPECT_EQ(resp.pagination().total(), 2) << c.request;
    EXPECT_EQ(resp.pagination().page(), c.page) << c.request;
    EXPECT_EQ(resp.pagination().page_size(), c.page_size) << c.request;
    EXPECT_EQ(resp.pagination().pages(), c.pages) << c.request;
  }
}

// Both lists page by themselves: a negative page size is the caller's error,
// refused before the application is read, whatever the page.
TYPED_TEST(EdgeAppServiceTest, NegativePageSizesAreRefusedBeforeAnythingIsRead) {
  using M = TypeParam;
  this->Store(StoredApp(json::parse(R"([{"name":"b","overriders":{}}])")));
  this->quarn_->node_groups = {"a", "b", "c"};
  // The last size is the lowest 32-bit value, which has no positive counterpart, so the check must
  // come before any arithmetic on it. Pages of 0 and below are mixed in to show that none of them
  // gets round the check.
  for (const std::string request : {"page: 1 page_size: -1", "page: -1 page_size: -1", "page: 0 page_size: -5",
                                    "page: 3 page_size: -2147483648"}) {
    const auto req = this->template Request<typename M::ListTargetNodeGroupsRequest>(request);
    const int calls = this->quarn_->calls;
    typename M::ListTargetNodeGroupsResponse rows;
    typename M::ListNodeGroupResponse groups;
    for (const absl::Status& st : {this->service_->ListTargetNodeGroups(this->ctx_, req, rows),
                                   this->service_->ListEdgeAppUnassociatedNodeGroups(this->ctx_, req, groups)}) {
      EXPECT_EQ(st.code(), absl::StatusCode::kInvalidArgument) << request;
      EXPECT_EQ(st.message(), "pageSize must not be negative") << request;
    }
    EXPECT_EQ(this->quarn_->calls, calls) << request;
    // A refused call leaves the response untouched, so it holds no pagination of zeros that could
    // pass for an empty list.
    EXPECT_FALSE(rows.has_pagination()) << request;
    EXPECT_FALSE(groups.has_pagination()) << request;
  }
}

TYPED_TEST(EdgeAppServiceTest, PreviewsWriteBothMapsAndNeedAStoredTemplate) {
  using M = TypeParam;
  this->Store(StoredApp());
  typename M::GetEdgeAppCheckResultResponse resp;
  auto command_args = this->template Request<typename M::GetEdgeAppCheckResultRequest>(R"pb(
    type: COMMAND_ARGS commandArgs { commandConfigurations { containerName: "nginx" operator: add value: "-c" } })pb");
  ASSERT_TRUE(this->service_->GetEdgeAppCheckResult(this->ctx_, command_args, resp).ok());
  // Compared as text, because the layout counts too: templateValue comes before currentValue, and
  // unset lists are null, not left out. Only nginx has a configuration, so its command grows from
  // sh to sh, -c, and side is the same in both maps.
  EXPECT_EQ(resp.result(),
            R"({"templateValue":{"nginx":{"args":null,"command":["sh"]},"side":{"args":null,"command":null}},)"
            R"("currentValue":{"nginx":{"args":null,"command":["sh","-c"]},"side":{"args":null,"command":null}}})");

  // Resources: merged from KubeEdge 1.20 on in v1alpha1, replaced always in v1alpha2.
  this->units_->version = "1.20";
  // Only cpu is given, while the template has cpu 100m and memory 64Mi. A merge gives cpu 1 and
  // keeps memory 64Mi; a replacement gives cpu 1 alone.
  auto resources = this->template Request<typename M::GetEdgeAppCheckResultRequest>(R"pb(
    type: RESOURCE resources { resourceConfigurations { containerName: "nginx" value { requests { key: "cpu" value: "1" } } } })pb");
  ASSERT_TRUE(this->service_->GetEdgeAppCheckResult(this->ctx_, resources, resp).ok());
  const json current = json::parse(resp.result())["currentValue"];
  const json want = M::kWorkspaceScoped ? json{{"cpu", "1"}} : json{{"cpu", "1"}, {"memory", "64Mi"}};
  EXPECT_EQ(current["nginx"]["requests"], want);
  // A container without resources is still listed, with null as its value. The key has to exist,
  // since operator[] on a const json object cannot add a missing one.
  EXPECT_EQ(current["side"], nullptr);
  this->units_->version = "";
  absl::Status st = this->service_->GetEdgeAppCheckResult(this->ctx_, resources, resp);
  // The same request shows who depends on the KubeEdge version: v1alpha1 must parse it to choose
  // between merging and replacing, and fails; v1alpha2 replaces in any case, and succeeds.
  if (M::kWorkspaceScoped) {
    EXPECT_TRUE(st.ok()) << st;
  } else {
    EXPECT_EQ(st.code(), absl::StatusCode::kInternal);
    EXPECT_EQ(st.message(), "get new value failed: Invalid version format");
  }

  json no_template = StoredApp();
  // The application stays readable but has nothing to preview against. The request is in order, so
  // the answer is Internal and names the stored field.
  no_template["spec"]["workloadTemplate"]["manifests"] = json::array();
  this->Store(no_template);
  typename M::VerifyEdgeApplicationImageResponse images;
  absl::Status missing = this->service_->VerifyEdgeApplicationImage(
      this->ctx_, this->template Request<typename M::VerifyEdgeApplicationImageRequest>(""), images);
  EXPECT_EQ(missing.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(missing.message(), "the stored edge application has no spec.workloadTemplate.manifests");
}

// What a preview's request lacks is the caller's error, and the answer says
// which member; what it gives but the template cannot take fails as the
// engine does, with its code. The template has containers nginx and side.
TYPED_TEST(EdgeAppServiceTest, PreviewsRefuseWhatIsMissingByMemberAndFailOnWhatIsWrongAsTheEngine) {
  using M = TypeParam;
  this->Store(StoredApp());
  // Taken from the descriptor because a message's full name contains its package and so differs
  // between the two versions; a literal would fit only one.
  const std::string command_type = typename M::GetEdgeAppCheckResultRequest().commands().GetDescriptor()->full_name();
  struct Case {
    std::string request;
    absl::StatusCode code;
    std::string message;
  };
  // InvalidArgument is for a request that lacks a member or sets the wrong one, Unknown for values
  // the engine could not apply.
  constexpr auto kInvalid = absl::StatusCode::kInvalidArgument;
  constexpr auto kUnknown = absl::StatusCode::kUnknown;
  // With two containers the valid indexes are 0 and 1, so 2 is just past the end. In the second
  // case the first change is valid and the next one fails at -1; the response must still hold no
  // images, so nothing partial is returned.
  for (const Case& c : std::vector<Case>{
           {"imageConfigurations { component: Tag operator: replace value: \"2\" containerIndex: 2 }", kUnknown,
            "get new images failed: container index out of range"},
           {"imageConfigurations { component: Tag operator: add value: \"x\" containerIndex: 1 } "
            "imageConfigurations { component: Tag operator: add value: \"x\" containerIndex: -1 }",
            kUnknown, "get new images failed: container index out of range"},
           {"imageConfigurations { component: COMPONENT_UNSPECIFIED operator: replace value: \"m.example\" }", kUnknown,
            "get new images failed: unsupported image component(COMPONENT_UNSPECIFIED)"},
       }) {
    typename M::VerifyEdgeApplicationImageResponse images;
    absl::Status st = this->service_->VerifyEdgeApplicationImage(
        this->ctx_, this->template Request<typename M::VerifyEdgeApplicationImageRequest>(c.request), images);
    EXPECT_EQ(st.code(), c.code) << c.request;
    EXPECT_EQ(st.message(), c.message) << c.request;
    EXPECT_EQ(images.newimages_size(), 0) << c.request;
  }
  // The type decides which member is read: IMAGE without images is refused, and ENV with commands
  // set is refused with the full name of what was set. A containerName left out is reported with
  // its path, such as envs.envConfigurations[0].containerName, while a name the template lacks,
  // such as nope, reaches the engine and comes back without a path.
  for (const Case& c : std::vector<Case>{
           {"type: IMAGE", kInvalid, "get new value failed: images: invalid image overrides type, none"},
           {"type: ENV commands { commandConfigurations { containerName: \"nginx\" operator: add value: \"-c\" } }",
            kInvalid, "get new value failed: envs: invalid env overrides type, " + command_type},
           {"type: ENV envs { envConfigurations { operator: add } }", kInvalid,
            "get new value failed: envs.envConfigurations[0].containerName: container  not found"},
           {"type: COMMAND_ARGS commandArgs { commandConfigurations { containerName: \"side\" operator: add } "
            "argsConfigurations { operator: add value: \"-v\" } }",
            kInvalid, "get new value failed: commandArgs.argsConfigurations[0].containerName: container  not found"},
           {"type: IMAGE images { imageConfigurations { component: Tag operator: add value: \"x\" containerIndex: 2 } }",
            kUnknown, "get new value failed: container index out of range"},
           {"type: IMAGE images { imageConfigurations { component: COMPONENT_UNSPECIFIED operator: add } }", kUnknown,
            "get new value failed: unsupported image component(COMPONENT_UNSPECIFIED)"},
           {"type: ENV envs { envConfigurations { containerName: \"nope\" operator: add } }", kUnknown,
            "get new value failed: container nope not found"},
           {"type: ENV envs { envConfigurations { containerName: \"\" operator: add } }", kUnknown,
            "get new value failed: container  not found"},
           {"type: COMMAND_ARGS commandArgs { commandConfigurations { containerName: \"side\" operator: add } "
            "argsConfigurations { containerName: \"nope\" operator: add value: \"-v\" } }",
            kUnknown, "get new value failed: container nope not found"},
           {"type: RESOURCE resources { resourceConfigurations { containerName: \"web\" } }", kUnknown,
            "get new value failed: container web not found"},
       }) {
    typename M::GetEdgeAppCheckResultResponse resp;
    absl::Status st = this->service_->GetEdgeAppCheckResult(
        this->ctx_, this->template Request<typename M::GetEdgeAppCheckResultRequest>(c.request), resp);
    EXPECT_EQ(st.code(), c.code) << c.request;
    EXPECT_EQ(st.message(), c.message) << c.request;
    EXPECT_TRUE(resp.result().empty()) << c.request;
  }
}

TYPED_TEST(EdgeAppServiceTest, OverrideFeaturesFollowTheSemanticVersion) {
  using M = TypeParam;
  // Major is compared first, then minor, then patch: 1.16.0 is off and 1.16.1 on, and 0.17.0 is
  // off although its minor is higher. A leading v, surrounding spaces and missing parts are
  // accepted, so " v2 " counts as 2.0.0.
  for (const auto& [version, all] : std::vector<std::pair<std::string, bool>>{
           {"v1.16.0", false}, {"1.16.1", true}, {"v1.17", true}, {"0.17.0", false}, {"2.0.0", true}, {" v2 ", true}}) {
    this->units_->version = version;
    typename M::GetEdgeAppOverrideFeaturesResponse f;
    ASSERT_TRUE(this->service_->GetEdgeAppOverrideFeatures(this->ctx_, Parse<typename M::GetEdgeAppOverrideFeaturesRequest>("cluster: \"edge-1\""), f).ok()) << version;
    // Replicas and images are on for the old versions too; only the three features below depend on
    // the version.
    EXPECT_TRUE(f.replicasenable() && f.imagesenable()) << version;
    EXPECT_EQ(f.envsenable(), all) << version;
    EXPECT_EQ(f.commandargsenable(), all) << version;
    EXPECT_EQ(f.resourcesenable(), all) << version;
  }
  // A version that cannot be read fails the call rather than turning features off, so a caller
  // cannot mistake it for an old one.
  this->units_->version = "next";
  typename M::GetEdgeAppOverrideFeaturesResponse f;
  absl::Status st = this->service_->GetEdgeAppOverrideFeatures(this->ctx_, Parse<typename M::GetEdgeAppOverrideFeaturesRequest>("cluster: \"edge-1\""), f);
  EXPECT_EQ(st.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(st.message(), "Invalid version format");
}

// Both versions check the cluster and namespace a request names, against
// any of the caller's workspaces when the request names none.
TYPED_TEST(EdgeAppServiceTest, EveryVersionChecksTheNamespaceTheRequestNames) {
  using M = TypeParam;
  this->Store(StoredApp());
  // Workspace 2 holds only the namespace "apps" of edge-1, and the requests below name "default".
  // The application is stored, so a get that skipped the check would succeed and not hide behind a
  // NotFound.
  CallContext tenant;
  tenant.metadata.Add(domainobj::keys::kAuthorization, "Bearer t");
  tenant.metadata.Add(domainobj::keys::kWorkspacesIDs, "2");
  domainobj::keys::testing::ResolveFromIdentityKeys(tenant);
  const absl::Status refused = absl::PermissionDeniedError("cannot to access the default namespace in edge-1 clsuter");
  auto& ws = *this->workspaces_;
  auto& svc = *this->service_;
  typename M::EdgeApplication app;
  const auto get = this->template Request<typename M::GetEdgeApplicationRequest>("");
  EXPECT_EQ(Through<M>(tenant, ws, "GetEdgeApplication", get, [&] { return svc.GetEdgeApplication(tenant, get, app); }),
            refused);
  google::protobuf::Empty none;
  const auto del = this->template Request<typename M::DeleteEdgeApplicationRequest>("");
  EXPECT_EQ(
      Through<M>(tenant, ws, "DeleteEdgeApplication", del, [&] { return svc.DeleteEdgeApplication(tenant, del, none); }),
      refused);
  const auto del_target = this->template Request<typename M::DeleteTargetNodeGroupRequest>(R"(targetnodegroup: "g1")");
  EXPECT_EQ(Through<M>(tenant, ws, "DeleteTargetNodeGroup", del_target,
                       [&] { return svc.DeleteTargetNodeGroup(tenant, del_target, none); }),
            refused);
  EXPECT_EQ(this->quarn_->calls, 0);

  // Workspace 3 has no grant at all, so the refusal is at the cluster and not at the namespace.
  // The 0 in its text stands where a workspace id would: a request that names workspace 1 gets 1
  // there.
  CallContext stranger;
  stranger.metadata.Add(domainobj::keys::kAuthorization, "Bearer t");
  stranger.metadata.Add(domainobj::keys::kWorkspacesIDs, "3");
  domainobj::keys::testing::ResolveFromIdentityKeys(stranger);
  typename M::ListEdgeApplicationsResponse listed;
  const auto list = this->template Request<typename M::ListEdgeApplicationsRequest>("");
  EXPECT_EQ(Through<M>(stranger, ws, "ListEdgeApplications", list,
                       [&] { return svc.ListEdgeApplications(stranger, list, listed); }),
            absl::PermissionDeniedError("cannot to access the edge-1 cluster in 0 workspace"));
  // Across the cluster, a namespace the request names is still asked.
  EXPECT_EQ(Through<M>(tenant, ws, "ListClusterEdgeApplications", list,
                       [&] { return svc.ListClusterEdgeApplications(tenant, list, listed); }),
            refused);
  EXPECT_EQ(this->quarn_->calls, 0);

  // The tenant's own namespace is reached.
  auto in_apps = Parse<typename M::GetEdgeApplicationRequest>(R"(cluster: "edge-1" namespace: "apps" name: "app")");
  // The fake finds "app" by name whatever namespace is asked, so this shows only that the check
  // lets the tenant through, and that the refusals above came from the namespace.
  EXPECT_TRUE(
      Through<M>(tenant, ws, "GetEdgeApplication", in_apps, [&] { return svc.GetEdgeApplication(tenant, in_apps, app); })
          .ok());
}

// The step asks nothing of a request naming no cluster: the namespace it
// names must still be held in one of the caller's clusters.
TYPED_TEST(EdgeAppServiceTest, ARequestNamingNoClusterNeedsItsNamespaceHeldSomewhere) {
  using M = TypeParam;
  CallContext tenant;
  tenant.metadata.Add(domainobj::keys::kAuthorization, "Bearer t");
  tenant.metadata.Add(domainobj::keys::kWorkspacesIDs, "2");
  domainobj::keys::testing::ResolveFromIdentityKeys(tenant);
  // Parsed by hand because Request names edge-1. Workspace 2 holds "default" in no cluster, so the
  // refusal speaks of the visible clusters in general.
  const auto get = Parse<typename M::GetEdgeApplicationRequest>(R"(namespace: "default" name: "app")");
  typename M::EdgeApplication app;
  EXPECT_EQ(Through<M>(tenant, *this->workspaces_, "GetEdgeApplication", get,
                       [&] { return this->service_->GetEdgeApplication(tenant, get, app); }),
            absl::PermissionDeniedError("cannot to access the default namespace in any visible clsuters"));
  EXPECT_EQ(this->quarn_->calls, 0);
}

// The list across a cluster's namespaces, and the namespaced list asked
// without a namespace, show a caller granted namespaces one by one only
// theirs, one holding the cluster whole all; quarn's paging is passed on as
// it is.
TYPED_TEST(EdgeAppServiceTest, ClusterListShowsOnlyTheNamespacesReached) {
  using M = TypeParam;
  this->quarn_->cluster_apps = {{"default", "a"}, {"apps", "b"}, {"kube-system", "c"}};
  // Named here: a local class does not share the test's access to its fixture.
  using Service = typename TestFixture::Service;
  using ListCall = absl::Status (Service::*)(CallContext&, const typename M::ListEdgeApplicationsRequest&,
                                             typename M::ListEdgeApplicationsResponse&);
  // Puts both list methods under the same expectations. The calls through the pointer to member
  // need parentheses around the .* expression, because the call operator binds tighter than .*
  // does.
  struct List {
    const char* method;
    ListCall call;
  } lists[] = {{"ListClusterEdgeApplications", &Service::ListClusterEdgeApplications},
               {"ListEdgeApplications", &Service::ListEdgeApplications}};
  for (const List& list : lists) {
    // Builds a new call for the given workspace ids, runs one list and returns the names shown or
    // the failed status, so either outcome fits in one EXPECT_EQ.
    auto names = [&](const std::string& workspaces_ids) -> absl::StatusOr<std::vector<std::string>> {
      CallContext ctx;
      ctx.metadata.Add(domainobj::keys::kAuthorization, "Bearer t");
      ctx.metadata.Add(domainobj::keys::kWorkspacesIDs, workspaces_ids);
      domainobj::keys::testing::ResolveFromIdentityKeys(ctx);
      typename M::ListEdgeApplicationsResponse resp;
      auto req = Parse<typename M::ListEdgeApplicationsRequest>(R"(cluster: "edge-1")");
      absl::Status st = Through<M>(ctx, *this->workspaces_, list.method, req,
                                   [&] { return ((*this->service_).*list.call)(ctx, req, resp); });
      if (!st.ok()) return st;
      // Holds for the filtered caller as well: the tenant gets one item and a total of 3, so the
      // total is no count of the items in the answer.
      EXPECT_EQ(resp.pagination().total(), 3);
      std::vector<std::string> out;
      for (const auto& app : resp.items()) out.push_back(app.metadata().name());
      return out;
    };
    using Names = absl::StatusOr<std::vector<std::string>>;
    // Workspace 1 holds the cluster and sees a, b and c; workspace 2 holds "apps" and sees b;
    // workspace 3 holds nothing and is refused instead of getting an empty list.
    EXPECT_EQ(names("1"), Names(std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(names("2"), Names(std::vector<std::string>{"b"}));
    EXPECT_EQ(names("3").status(), absl::PermissionDeniedError("cannot to access the edge-1 cluster in 0 workspace"));
  }
}

// An object that does not decode fails only the lists of callers who may
// see it, with its decoder's text; a caller granted other namespaces one
// by one gets the rest of the page, quarn's paging unchanged.
TYPED_TEST(EdgeAppServiceTest, AnObjectThatDoesNotDecodeFailsOnlyTheListsOfCallersWhoSeeIt) {
  using M = TypeParam;
  using Service = typename TestFixture::Service;
  using ListCall = absl::Status (Service::*)(CallContext&, const typename M::ListEdgeApplicationsRequest&,
                                             typename M::ListEdgeApplicationsResponse&);
  struct List {
    const char* method;
    ListCall call;
    const char* build_failed;
  } lists[] = {{"ListClusterEdgeApplications", &Service::ListClusterEdgeApplications,
                "ListClusterEdgeApplications: build edgeapplication failed: parse JSON to resources failed: "},
               {"ListEdgeApplications", &Service::ListEdgeApplications,
                "ListEdgeApplications: build edgeapplication failed: parse JSON to resources failed: "}};
  // The administrator is resolved with no workspace ids, so what it sees comes from the admin flag
  // and not from a grant.
  struct Who {
    const char* name;
    std::string workspaces_ids;
    bool admin;
  } callers[] = {{"whole", "1", false}, {"namespace tenant", "2", false}, {"administrator", "", true}};
  // Only the tenant's result changes with the place of the broken object: in "default" it lies
  // outside the grant and b is shown, in "apps" it lies inside and fails the list. The other two
  // callers see both namespaces and fail either way.
  struct Case {
    const char* broken_in;  // the namespace of the object that does not decode
    const char* caller;
    std::vector<std::string> shown;  // empty: the list fails with the decoder's text
  } cases[] = {
      {"default", "whole", {}},
      {"default", "namespace tenant", {"b"}},
      {"default", "administrator", {}},
      {"apps", "whole", {}},
      {"apps", "namespace tenant", {}},
      {"apps", "administrator", {}},
  };
  for (const List& list : lists) {
    for (const Case& c : cases) {
      this->quarn_->cluster_apps = {{"default", "a"}, {"apps", "b"}, {c.broken_in, "broken"}};
      this->quarn_->broken_apps = {"broken"};
      // The case names its caller by text. A name missing from callers would dereference the end
      // iterator, so the two tables must be kept in step.
      const Who& caller = *std::find_if(std::begin(callers), std::end(callers),
                                        [&](const Who& k) { return std::string(k.name) == c.caller; });
      CallContext ctx = domainobj::keys::testing::ResolvedCall("Bearer t", caller.workspaces_ids, false, caller.admin);
      typename M::ListEdgeApplicationsResponse resp;
      auto req = Parse<typename M::ListEdgeApplicationsRequest>(R"(cluster: "edge-1")");
      absl::Status st = Through<M>(ctx, *this->workspaces_, list.method, req,
                                   [&] { return ((*this->service_).*list.call)(ctx, req, resp); });
      SCOPED_TRACE(std::string(list.method) + ", broken in " + c.broken_in + ", " + c.caller);
      if (c.shown.empty()) {
        EXPECT_EQ(st.code(), absl::StatusCode::kInternal) << st;
        EXPECT_TRUE(absl::StartsWith(st.message(), list.build_failed)) << st;
        // The rejected value appears in the message, which shows that the decoder's reason is
        // passed on behind the method's prefix.
        EXPECT_NE(st.message().find("Replace"), std::string_view::npos) << st;
        continue;
      }
      ASSERT_TRUE(st.ok()) << st;
      std::vector<std::string> names;
      for (const auto& app : resp.items()) names.push_back(app.metadata().name());
      EXPECT_EQ(names, c.shown);
      EXPECT_EQ(resp.pagination().total(), 3);
    }
  }
}

// An answer whose side namespace is not the object's own: a caller granted
// namespaces one by one sees the object only where both are its own, and
// one that does not decode fails no list of a caller who may not see it by
// its own namespace; callers who see the whole cluster get the answer as
// before. quarn's paging stays.
TYPED_TEST(EdgeAppServiceTest, AnObjectIsShownByItsOwnNamespaceWhateverQuarnGivesBesideIt) {
  using M = TypeParam;
  using Service = typename TestFixture::Service;
  using ListCall = absl::Status (Service::*)(CallContext&, const typename M::ListEdgeApplicationsRequest&,
                                             typename M::ListEdgeApplicationsResponse&);
  struct List {
    const char* method;
    ListCall call;
  } lists[] = {{"ListClusterEdgeApplications", &Service::ListClusterEdgeApplications},
               {"ListEdgeApplications", &Service::ListEdgeApplications}};
  struct Who {
    std::string workspaces_ids;
    bool admin;
  };
  const std::map<std::string, Who> callers = {
      {"whole", {"1", false}}, {"namespace tenant", {"2", false}}, {"administrator", {"", true}}};
  // The tenant's own "b" in "apps"; "lies" of "default" which quarn says is
  // in "apps"; "hides" of "apps" which quarn says is in "default".
  struct Case {
    bool lies_broken;  // "lies" does not decode
    const char* caller;
    std::vector<std::string> shown;  // empty: the list fails with the decoder's text
  } cases[] = {
      {false, "namespace tenant", {"b"}},
      {false, "whole", {"a", "b", "lies", "hides"}},
      {false, "administrator", {"a", "b", "lies", "hides"}},
      {true, "namespace tenant", {"b"}},
      {true, "whole", {}},
      {true, "administrator", {}},
  };
  for (const List& list : lists) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(list.method) + ", " + c.caller + (c.lies_broken ? ", lies does not decode" : ""));
      // For the tenant, "lies" passes by the side namespace but not by its own, and "hides" by its
      // own but not by the side one. Both are left out, so the two namespaces must both be within
      // the grant; b, where they agree, is shown.
      this->quarn_->cluster_apps = {{"default", "a"}, {"apps", "b"}, {"default", "lies"}, {"apps", "hides"}};
      this->quarn_->side_namespaces = {{"lies", "apps"}, {"hides", "default"}};
      this->quarn_->broken_apps.clear();
      // Only the spec of "lies" is spoilt. Its own namespace can still be read, so the tenant's
      // list leaves it out without failing; going by the side namespace "apps" alone would fail
      // that list.
      if (c.lies_broken) this->quarn_->broken_apps = {"lies"};
      // at throws for a name the map lacks, so a slip in the table stops the test rather than
      // running it as another caller.
      const Who& caller = callers.at(c.caller);
      CallContext ctx = domainobj::keys::testing::ResolvedCall("Bearer t", caller.workspaces_ids, false, caller.admin);
      typename M::ListEdgeApplicationsResponse resp;
      auto req = Parse<typename M::ListEdgeApplicationsRequest>(R"(cluster: "edge-1")");
      absl::Status st = Through<M>(ctx, *this->workspaces_, list.method, req,
                                   [&] { return ((*this->service_).*list.call)(ctx, req, resp); });
      if (c.shown.empty()) {
        EXPECT_EQ(st.code(), absl::StatusCode::kInternal) << st;
        EXPECT_NE(st.message().find("Replace"), std::string_view::npos) << st;
        continue;
      }
      ASSERT_TRUE(st.ok()) << st;
      std::vector<std::string> names;
      for (const auto& app : resp.items()) names.push_back(app.metadata().name());
      EXPECT_EQ(names, c.shown);
      EXPECT_EQ(resp.pagination().total(), 4);
    }
  }
}

// Only v1alpha2 is used: these requests name their workspace themselves, through workspaceId. The
// service is built by hand over the same grants as in the typed tests.
TEST(WorkspaceScopedEdgeAppTest, ReachIsCheckedBeforeAnyQuarnCall) {
  using M = service::batch::v1alpha2::EdgeAppMessages;
  auto quarn = std::make_shared<MemberCluster>();
  quarn->apps["app"] = StoredApp().dump();
  auto workspaces = Workspaces();
  EdgeAppService<M> service(quarn, std::make_shared<EdgeUnits>(), workspaces);
  // No workspace ids are added to this context, so the workspace checked is the one in the
  // request.
  CallContext ctx;
  ctx.metadata.Add(domainobj::keys::kAuthorization, "Bearer t");
  struct Case {
    std::string request;
    std::string denied;  // "" when reached
  };
  // Workspace 2 reaches "apps" but not "default" in the same cluster, so holding part of a cluster
  // does not open the rest. c9 is granted to no workspace, so the refusal there is at the cluster
  // and gives the request's workspace, 1.
  for (const Case& c : std::vector<Case>{
           {"workspaceId: 1 cluster: \"edge-1\" namespace: \"default\"", ""},
           {"workspaceId: 2 cluster: \"edge-1\" namespace: \"apps\"", ""},
           {"workspaceId: 2 cluster: \"edge-1\" namespace: \"default\"", "cannot to access the default namespace in edge-1 clsuter"},
           {"workspaceId: 1 cluster: \"c9\" namespace: \"default\"", "cannot to access the c9 cluster in 1 workspace"}}) {
    // Taken per case, since the cases that are reached raise the counter and a comparison with 0
    // would fail after them.
    const int before = quarn->calls;
    M::EdgeApplication app;
    const auto get = Parse<M::GetEdgeApplicationRequest>(c.request + " name: \"app\"");
    absl::Status st =
        Through<M>(ctx, *workspaces, "GetEdgeApplication", get, [&] { return service.GetEdgeApplication(ctx, get, app); });
    if (c.denied.empty()) {
      EXPECT_TRUE(st.ok()) << c.request << ": " << st;
    } else {
      EXPECT_EQ(st.code(), absl::StatusCode::kPermissionDenied) << c.request;
      EXPECT_EQ(st.message(), c.denied);
      EXPECT_EQ(quarn->calls, before) << c.request;
    }
  }
}

TEST(ContainerIndexTest, PathsReadBackTheirIndex) {
  // Writer and reader must agree: 2 goes into this path, and the first case below reads 2 back
  // from the same text.
  EXPECT_EQ(ContainerPath(2), "/spec/template/spec/containers/2/image");
  struct Case {
    std::string path;
    absl::StatusOr<int32_t> want;
  };
  // The index is the sixth piece between slashes, counting the empty one before a leading slash,
  // so a/b/c/d/e/7 gives 7 though its names differ. The path that ends at containers has five
  // pieces, too few for an index. 99999999999 is above 2147483647, the 32-bit limit, and an empty
  // piece is a syntax error.
  for (const Case& c : std::vector<Case>{
           {"/spec/template/spec/containers/2/image", 2},
           {"a/b/c/d/e/7", 7},
           {"/spec/template/spec/containers", absl::UnknownError("invalid path format: /spec/template/spec/containers")},
           {"/spec/template/spec/containers/99999999999/image",
            absl::UnknownError("error parsing container index: strconv.ParseInt: parsing \"99999999999\": value out of range")},
           {"/spec/template/spec/containers//image",
            absl::UnknownError("error parsing container index: strconv.ParseInt: parsing \"\": invalid syntax")}}) {
    // StatusOr equality compares the values when both are OK and the statuses otherwise, so one
    // line covers results and errors. The code here is Unknown, while GetTargetNodeGroup answers
    // Internal for a stored path it cannot read.
    EXPECT_EQ(ContainerIndex(c.path), c.want) << c.path;
  }
}

}  // namespace
}  // namespace vorn::portune::biz::edgeapp
