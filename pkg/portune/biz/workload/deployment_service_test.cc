// The DeploymentApp service of both versions over the sandbox
// container-management service and a member cluster on loopback.
#include "pkg/portune/biz/workload/deployment_service.h"

#include <gtest/gtest.h>

#include "absl/strings/match.h"
#include "google/protobuf/text_format.h"
#include "pkg/integration/quarn/testing/answered_bytes.h"
#include "pkg/integration/quarn/testing/sandbox_member.h"
#include "pkg/integration/userresources/testing/fake_visible_resources.h"
#include "pkg/portune/biz/clusterresource/testing/caller.h"
#include "pkg/portune/biz/clusterresource/testing/stepped_call.h"
#include "pkg/portune/service/core/v1alpha1/workload/deployment_service.h"
#include "pkg/portune/service/core/v1alpha2/workload/deployment_service.h"
#include "sandbox/kube/seed.h"
#include "quarn.io/api/v1alpha1/quarn_apps.client_unimplemented.h"
#include "sandbox/quarn/kinds.h"

namespace vorn::portune::biz::workload {
namespace {

using clusterresource::testing::CallerIn;
using clusterresource::testing::CoreMethod;
using M1 = service::core::v1alpha1::DeploymentMessages;
using M2 = service::core::v1alpha2::DeploymentMessages;
using integration::userresources::testing::FakeVisibleResources;
using integration::userresources::WorkspaceResource;
using kubeclient::Json;
// The text-format requests and the expected messages below spell this cluster out as "edge-1",
// while others are filled from the constant. The two must stay equal: the rollback request set
// from kCluster is expected to print as cluster: "edge-1".
constexpr const char* kCluster = integration::quarn::testing::SandboxMember::kCluster;
namespace v1 = ::vorn::io::api::core::v1alpha1;
namespace v2 = ::vorn::io::api::core::v1alpha2::deployment;

// A helper that returns a value cannot use ASSERT, so text that does not parse is recorded as a
// failure with the text itself, and the test runs on with whatever the message holds.
template <class M>
M Parse(const std::string& text) {
  M m;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &m)) << text;
  return m;
}

// A printf format as well as text format: the single %s sits inside the pod spec, after the
// container, where tolerations go. A literal percent sign added here would have to be doubled. The
// labels are app=web alone, so a vorn.io/app label found later came from the case or from the
// service.
constexpr char kTemplate[] = R"pb(
  replicas: 1
  selector { matchLabels { key: "app" value: "web" } }
  template {
    metadata { labels { key: "app" value: "web" } }
    spec { containers { name: "web" image: "nginx" } %s }
  })pb";

// Both labels and tolerations are raw text-format fragments pasted in place, and "" leaves the
// field out. The name goes between quotes without escaping.
std::string DeploymentText(const std::string& name, const std::string& labels, const std::string& tolerations) {
  // snprintf cuts what does not fit, which would drop the closing braces and make Parse report the
  // request. Keep the filled template under 1024 bytes, the terminating null included.
  char spec[1024];
  std::snprintf(spec, sizeof spec, kTemplate, tolerations.c_str());
  // These are the fields of a deployment without braces around them; callers wrap them in
  // "deployment { ... }" beside the cluster and namespace.
  return "metadata { name: \"" + name + "\" " + labels + " } spec {" + spec + "}";
}

// The stored form, for seeding the member directly. It bypasses CreateDeployment, so the object
// carries exactly the labels passed in and no added toleration.
Json DeploymentObject(const std::string& ns, const std::string& name, const Json& labels) {
  return {{"apiVersion", "apps/v1"},
          {"kind", "Deployment"},
          {"metadata", {{"name", name}, {"namespace", ns}, {"labels", labels}}},
          {"spec", {{"replicas", 1}, {"template", {{"spec", {{"containers", {{{"name", "c"}, {"image", "i"}}}}}}}}}}};
}

// Both versions' services run over one sandbox and share one workspace table, so a grant put into
// workspaces_ counts for either. Tests reach a handler in two ways: directly with admin_, or
// through Call, which runs the authorization step first. Changes are checked in the member with
// Stored, outgoing requests in the sandbox's journal.
class DeploymentServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clients are taken from the stand only after it has started. A failed ASSERT here ends
    // SetUp, and gtest then skips the test body.
    ASSERT_TRUE(stand_.Start().ok());
    workspaces_ = std::make_shared<FakeVisibleResources>();
    // Workspace 1 holds the whole cluster, workspace 2 only namespace team-a in it. The permission
    // tests rest on this difference.
    workspaces_->Put(1, {{"cluster", "", kCluster}});
    workspaces_->Put(2, {{"cluster-namespace", kCluster, "team-a"}});
    v1_ = std::make_shared<service::core::v1alpha1::DeploymentService>(stand_.Clients().apps_client, workspaces_);
    v2_ = std::make_shared<service::core::v1alpha2::DeploymentService>(stand_.Clients().apps_client, workspaces_);
  }

  // Reads the object from the sandbox rather than through the service under test, so a wrong
  // answer from a handler cannot hide a wrong write. A failed read gives a null Json, which then
  // fails the comparisons with expected values.
  Json Stored(const std::string& ns, const std::string& name) {
    auto got = stand_.Quarn().Clusters().Get(kCluster, sandbox::quarn::kinds::Deployments().resource, ns, name);
    return got.ok() ? *got : Json();
  }

  // The call as both doors make it: the authorization step's reach for the
  // DeploymentApp method of the version, then the handler.
  template <class M, class Service, class Request, class Response>
  absl::Status Call(CallContext& ctx, const char* method, Service& svc,
                    absl::Status (Service::*handler)(CallContext&, const Request&, Response&), const Request& req,
                    Response& resp) {
    // M cannot be deduced and is given by the caller; the other types come from the arguments, and
    // the handler's request type must match req. For example, Call<M2> with "DeleteDeployment"
    // asks for "DeploymentApp/DeleteDeployment" among the v1alpha2 messages.
    return clusterresource::testing::Stepped(ctx, *workspaces_, CoreMethod<M>(std::string("DeploymentApp/") + method),
                                             svc, handler, req, resp);
  }

  // Sorted "namespace/name" strings, so expectations do not depend on the order in which the
  // cluster lists its items. Expected vectors must be written in sorted order too.
  std::vector<std::string> Names(const ::quarn::io::api::apps::v1alpha1::ListDeploymentsResponse& list) {
    std::vector<std::string> names;
    for (const auto& d : list.items()) names.push_back(d.metadata().namespace_() + "/" + d.metadata().name());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declared ahead of the services because members are destroyed in reverse order: the services,
  // built on a client from this stand, go first.
  integration::quarn::testing::SandboxMember stand_;
  std::shared_ptr<FakeVisibleResources> workspaces_;
  std::shared_ptr<service::core::v1alpha1::DeploymentService> v1_;
  std::shared_ptr<service::core::v1alpha2::DeploymentService> v2_;
  CallContext admin_ = CallerIn("", true);
};

using V1 = service::core::v1alpha1::DeploymentService;
using V2 = service::core::v1alpha2::DeploymentService;

// Each case creates one deployment and compares the stored labels and tolerations whole, so an
// extra, missing or reordered entry fails as well. The cases cover a caller's own value for the
// app label, an unrelated toleration, and an edge toleration that is already there.
TEST_F(DeploymentServiceTest, CreatedDeploymentsCarryTheAppLabelAndOneEdgeToleration) {
  // The toleration expected when the request has none for this key. In the "unlabelled" case it
  // comes after the caller's own entry, so it is appended and nothing is replaced.
  const Json edge = {{"key", "node-role.kubernetes.io/edge"}, {"operator", "Exists"}, {"effect", "NoSchedule"}};
  struct Case {
    std::string name, labels, tolerations;
    Json want_labels, want_tolerations;
  } cases[] = {
      {"relabelled",
       R"(labels { key: "vorn.io/app" value: "web" } labels { key: "tier" value: "x" })",
       "",
       {{"tier", "x"}, {"vorn.io/app", ""}},
       Json::array({edge})},
      {"unlabelled",
       "",
       R"(tolerations { key: "other" operator: "Exists" })",
       {{"vorn.io/app", ""}},
       Json::array({{{"key", "other"}, {"operator", "Exists"}}, edge})},
      // Already tolerated, with any operator and effect: left as it was.
      {"tolerated",
       "",
       R"(tolerations { key: "node-role.kubernetes.io/edge" operator: "Equal" effect: "NoExecute" })",
       {{"vorn.io/app", ""}},
       Json::array({{{"key", "node-role.kubernetes.io/edge"}, {"operator", "Equal"}, {"effect", "NoExecute"}}})},
  };
  // Every case uses its own deployment name, since all of them land in ns1 of the same member.
  for (const auto& c : cases) {
    auto req = Parse<v1::CreateDeploymentRequest>("cluster: \"edge-1\" namespace: \"ns1\" deployment { " +
                                                  DeploymentText(c.name, c.labels, c.tolerations) + " }");
    v1::Workload created;
    ASSERT_TRUE(v1_->CreateDeployment(admin_, req, created).ok()) << c.name;
    Json stored = Stored("ns1", c.name);
    // For "relabelled" the request says vorn.io/app=web and tier=x; the stored map has
    // vorn.io/app="" and tier=x. The app label is overwritten, the other one kept.
    EXPECT_EQ(stored["metadata"]["labels"], c.want_labels) << c.name;
    EXPECT_EQ(stored["spec"]["template"]["spec"]["tolerations"], c.want_tolerations) << c.name;
    // The answer is what the cluster stored, decoded into the model.
    EXPECT_EQ(created.deployment().metadata().labels().at("vorn.io/app"), "") << c.name;
    // The deployment text names no namespace in its metadata, so "ns1" here can only stem from the
    // request's own namespace field.
    EXPECT_EQ(created.deployment().metadata().namespace_(), "ns1") << c.name;
  }

  // The workspace-scoped version marks the same way.
  auto req = Parse<v2::CreateDeploymentRequest>("cluster: \"edge-1\" namespace: \"ns1\" workspaceId: 1 deployment { " +
                                                DeploymentText("scoped", "", "") + " }");
  v2::Workload created;
  ASSERT_TRUE(v2_->CreateDeployment(admin_, req, created).ok());
  EXPECT_EQ(Stored("ns1", "scoped")["spec"]["template"]["spec"]["tolerations"], Json::array({edge}));
  EXPECT_EQ(Stored("ns1", "scoped")["metadata"]["labels"], Json({{"vorn.io/app", ""}}));
}

// Create adds the app label and update does not, while lists select on that label. An update whose
// deployment lacks the label therefore leaves the object in the cluster but out of ListWorkloads.
TEST_F(DeploymentServiceTest, AnUpdateWithoutTheLabelDropsTheDeploymentFromTheList) {
  v1::Workload created;
  ASSERT_TRUE(
      v1_->CreateDeployment(admin_,
                            Parse<v1::CreateDeploymentRequest>("cluster: \"edge-1\" namespace: \"ns1\" deployment { " +
                                                               DeploymentText("web", "", "") + " }"),
                            created)
          .ok());
  ::quarn::io::api::apps::v1alpha1::ListDeploymentsRequest list_req;
  list_req.set_cluster(kCluster);
  list_req.set_namespace_("ns1");
  ::quarn::io::api::apps::v1alpha1::ListDeploymentsResponse listed;
  ASSERT_TRUE(v1_->ListWorkloads(admin_, list_req, listed).ok());
  // The control for the last check: the deployment is listed first, so its later absence is the
  // effect of the update.
  EXPECT_EQ(Names(listed), std::vector<std::string>{"ns1/web"});

  // Scaled to three, without the app label: tolerated still, no longer listed.
  auto update = Parse<v1::UpdateDeploymentRequest>(
      "cluster: \"edge-1\" namespace: \"ns1\" name: \"web\" deployment { " + DeploymentText("web", "", "") + " }");
  // The template text says 1 replica; 3 makes the update visible both in the answer and in the
  // stored object.
  update.mutable_deployment()->mutable_spec()->set_replicas(3);
  v1::Workload updated;
  ASSERT_TRUE(v1_->UpdateDeployment(admin_, update, updated).ok());
  EXPECT_EQ(updated.deployment().spec().replicas(), 3);
  Json stored = Stored("ns1", "web");
  EXPECT_EQ(stored["spec"]["replicas"], 3);
  // Passes when the labels are gone altogether as well as when only this key is missing. Testing
  // contains("labels") first keeps the lookup from reaching into a map that is not there.
  EXPECT_FALSE(stored["metadata"].contains("labels") && stored["metadata"]["labels"].contains("vorn.io/app"))
      << stored.dump();
  // The update text mentions no toleration, so a size of 1 shows that the edge toleration outlasts
  // such an update and is not doubled by it.
  EXPECT_EQ(stored["spec"]["template"]["spec"]["tolerations"].size(), 1u);
  // The response is reused, so it is emptied first; otherwise leftovers of the first list could be
  // taken for the second answer.
  listed.Clear();
  ASSERT_TRUE(v1_->ListWorkloads(admin_, list_req, listed).ok());
  EXPECT_TRUE(listed.items().empty());
}

// Each request supplies what the one before lacked: first no deployment, then one without a spec,
// then a spec without a template. The messages are compared whole, so the path of the missing
// field is part of what is checked.
TEST_F(DeploymentServiceTest, RequestsMissingTheirDeploymentAreRefused) {
  struct Case {
    std::string request, want;
  } cases[] = {
      {R"(cluster: "edge-1" namespace: "ns1")", "deployment is required"},
      {R"(cluster: "edge-1" namespace: "ns1" deployment { metadata { name: "x" } })", "deployment.spec is required"},
      {R"(cluster: "edge-1" namespace: "ns1" deployment { spec { replicas: 1 } })",
       "deployment.spec.template is required"},
  };
  for (const auto& c : cases) {
    v1::Workload out;
    absl::Status st = v1_->CreateDeployment(admin_, Parse<v1::CreateDeploymentRequest>(c.request), out);
    EXPECT_EQ(st.code(), absl::StatusCode::kInvalidArgument) << c.request;
    EXPECT_EQ(st.message(), c.want) << c.request;
  }
  // An empty journal for the create method shows that all three were turned down before anything
  // was sent to the cluster service.
  EXPECT_TRUE(stand_.Quarn().Journal().CallsOf("Apps/CreateWorkloadByJSON").empty());
}

// The selector is taken apart and written again with its keys in order, not extended at the end:
// "tier" sorts before "vorn.io/app" and "zone" after it, so the app label comes second in one case
// and first in the other. An empty selector becomes the app label alone.
TEST_F(DeploymentServiceTest, ListsAskForTheAppLabelBesideTheCallersSelector) {
  struct Case {
    std::string selector, sent;
  } cases[] = {
      {"", "vorn.io/app="},
      {"tier=edge", "tier=edge,vorn.io/app="},
      {"zone", "vorn.io/app=,zone"},
  };
  for (const auto& c : cases) {
    // The journal gathers calls across the loop; without clearing it the second case would find
    // two calls instead of one.
    stand_.Quarn().Journal().Clear();
    v2::ListDeploymentsRequest req;
    req.set_cluster(kCluster);
    req.set_namespace_("ns1");
    req.set_label_selector(c.selector);
    req.set_page(2);
    req.set_workspaceid(1);
    ::quarn::io::api::apps::v1alpha1::ListDeploymentsResponse out;
    ASSERT_TRUE(v2_->ListWorkloads(admin_, req, out).ok()) << c.selector;
    auto calls = stand_.Quarn().Journal().CallsOf("Apps/ListDeployments");
    ASSERT_EQ(calls.size(), 1u);
    // The journal keeps requests under a general type. The downcast holds only because CallsOf has
    // already picked the calls of this one method.
    const auto& sent = static_cast<const ::quarn::io::api::apps::v1alpha1::ListDeploymentsRequest&>(*calls[0].request);
    EXPECT_EQ(sent.label_selector(), c.sent) << c.selector;
    EXPECT_EQ(sent.page(), 2);
    EXPECT_EQ(sent.namespace_(), "ns1");
  }

  ::quarn::io::api::apps::v1alpha1::ListClusterDeploymentsRequest bad;
  bad.set_cluster(kCluster);
  // A set that is never closed, so parsing the selector must fail.
  bad.set_label_selector("a in (");
  ::quarn::io::api::apps::v1alpha1::ListDeploymentsResponse out;
  absl::Status st = v1_->ListClusterWorkloads(admin_, bad, out);
  EXPECT_EQ(st.code(), absl::StatusCode::kInternal);
  // Only the start of the message is fixed, since the parser's own wording follows the colon. The
  // code is kInternal, although the selector came from the caller.
  EXPECT_TRUE(absl::StartsWith(st.message(), "failed to parse label selector 'a in (': ")) << st;
}

// Two labelled deployments in two namespaces show how far a caller sees. v1alpha1 requests name no
// workspace and use all of the caller's grants; v1alpha2 requests use only those of the named
// workspace. With "1,2" and workspace 2, the first lists both deployments and the second only
// team-a/app.
TEST_F(DeploymentServiceTest, ClusterWideListsShowANamespaceGrantItsNamespacesOnly) {
  // Seeded with the app label in place, because the lists select on it and would otherwise come
  // back empty for every caller.
  for (const auto& ns : {"team-a", "team-b"}) {
    ASSERT_TRUE(sandbox::kube::SeedObject(stand_.Member(), DeploymentObject(ns, "app", {{"vorn.io/app", ""}})).ok());
  }
  const std::vector<std::string> both = {"team-a/app", "team-b/app"}, only_a = {"team-a/app"};
  struct Case {
    std::string caller_workspaces;
    int32_t workspace_id;  // of the scoped request
    std::vector<std::string> v1, v2;
  } cases[] = {
      {"2", 2, only_a, only_a},
      // A whole-cluster grant sees everything; unscoped, the caller's
      // workspaces count together.
      {"1,2", 1, both, both},
      {"1,2", 2, both, only_a},
      // Held whole beside a namespace granted one by one: every namespace.
      {"3", 3, both, both},
  };
  // Workspace 3 exists in this test alone. It holds the cluster whole and team-a separately, to
  // show that the narrower grant does not limit the wider one.
  workspaces_->Put(3, {{"cluster", "", kCluster}, {"cluster-namespace", kCluster, "team-a"}});
  for (const auto& c : cases) {
    CallContext ctx = CallerIn(c.caller_workspaces);
    ::quarn::io::api::apps::v1alpha1::ListClusterDeploymentsRequest r1;
    r1.set_cluster(kCluster);
    ::quarn::io::api::apps::v1alpha1::ListDeploymentsResponse l1;
    ASSERT_TRUE(Call<M1>(ctx, "ListClusterWorkloads", *v1_, &V1::ListClusterWorkloads, r1, l1).ok());
    EXPECT_EQ(Names(l1), c.v1) << c.caller_workspaces;

    v2::ListClusterDeploymentsRequest r2;
    r2.set_cluster(kCluster);
    r2.set_workspaceid(c.workspace_id);
    ::quarn::io::api::apps::v1alpha1::ListDeploymentsResponse l2;
    ASSERT_TRUE(Call<M2>(ctx, "ListClusterWorkloads", *v2_, &V2::ListClusterWorkloads, r2, l2).ok());
    EXPECT_EQ(Names(l2), c.v2) << c.caller_workspaces << " in " << c.workspace_id;
    // A namespace list that names no namespace spans the cluster as well.
    v2::ListDeploymentsRequest unnamed;
    unnamed.set_cluster(kCluster);
    unnamed.set_workspaceid(c.workspace_id);
    ::quarn::io::api::apps::v1alpha1::ListDeploymentsResponse l3;
    ASSERT_TRUE(Call<M2>(ctx, "ListWorkloads", *v2_, &V2::ListWorkloads, unnamed, l3).ok());
    EXPECT_EQ(Names(l3), c.v2) << c.caller_workspaces << " in " << c.workspace_id;
  }
}

// The first request is denied with no call made at all; the later ones pass the step and reach the
// cluster service, where the journal shows what was sent.
TEST_F(DeploymentServiceTest, CallsCheckTheClusterAndNamespaceBeforeAnyCall) {
  // The caller belongs to both workspaces, so the outcome of each call turns on the workspace its
  // request names.
  CallContext user = CallerIn("1,2");
  v2::DeleteDeploymentRequest outside;
  outside.set_cluster("edge-9");
  outside.set_namespace_("ns1");
  outside.set_name("web");
  outside.set_workspaceid(1);
  google::protobuf::Empty empty;
  absl::Status st = Call<M2>(user, "DeleteDeployment", *v2_, &V2::DeleteDeployment, outside, empty);
  EXPECT_EQ(st.code(), absl::StatusCode::kPermissionDenied);
  EXPECT_EQ(st.message(), "cannot to access the edge-9 cluster in 1 workspace");
  // Looks at calls of any method, so it has to come before the first request that is let through.
  EXPECT_TRUE(stand_.Quarn().Journal().Calls().empty());

  // Workspace 2 holds namespace team-a alone: its own namespace it reaches,
  // and the cluster's NotFound comes back as is.
  v2::DeleteDeploymentRequest own_ns = outside;
  own_ns.set_cluster(kCluster);
  own_ns.set_namespace_("team-a");
  own_ns.set_workspaceid(2);
  st = Call<M2>(user, "DeleteDeployment", *v2_, &V2::DeleteDeployment, own_ns, empty);
  // Nothing named "web" was created in team-a. NotFound therefore comes from the cluster, and the
  // one journalled call below confirms that the request got there.
  EXPECT_EQ(st.code(), absl::StatusCode::kNotFound) << st;
  ASSERT_EQ(stand_.Quarn().Journal().CallsOf("Apps/DeleteDeployment").size(), 1u);

  // Rebuilt under the same names, the workspace left behind.
  v2::RollbackDeploymentRequest rollback;
  rollback.set_cluster(kCluster);
  rollback.set_namespace_("team-a");
  rollback.set_name("web");
  rollback.set_revision(3);
  rollback.set_workspaceid(2);
  ::quarn::io::api::apps::v1alpha1::RollbackDeploymentResponse rolled;
  // The rollback has no deployment to work on, so its status is dropped on purpose; the test only
  // needs the request that went out.
  Call<M2>(user, "RollbackDeployment", *v2_, &V2::RollbackDeployment, rollback, rolled).IgnoreError();
  auto calls = stand_.Quarn().Journal().CallsOf("Apps/RollbackDeployment");
  ASSERT_EQ(calls.size(), 1u);
  // The printed form holds every field that is set, so this one comparison covers the copied
  // values and also that nothing else was added.
  EXPECT_EQ(calls[0].request->ShortDebugString(), R"(cluster: "edge-1" namespace: "team-a" name: "web" revision: 3)");
  v2::ListReplicaSetsRequest sets;
  sets.set_cluster(kCluster);
  sets.set_namespace_("team-a");
  // The enum belongs to the version's own messages; the expected text below shows it arriving as
  // the cluster service's Deployment kind.
  sets.set_kind(v2::ListReplicaSetsRequest::Deployment);
  sets.set_kind_name("web");
  sets.set_workspaceid(2);
  ::quarn::io::api::apps::v1alpha1::ListReplicaSetsResponse listed;
  ASSERT_TRUE(Call<M2>(user, "ListReplicaSets", *v2_, &V2::ListReplicaSets, sets, listed).ok());
  calls = stand_.Quarn().Journal().CallsOf("Apps/ListReplicaSets");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].request->ShortDebugString(),
            R"(cluster: "edge-1" namespace: "team-a" kind: Deployment kind_name: "web")");
}

// The step asks nothing of a request that names no cluster: the namespaces
// it names, the deployment's own too, must be in a cluster the caller holds.
TEST_F(DeploymentServiceTest, ARequestNamingNoClusterNeedsItsNamespacesHeldInSomeCluster) {
  // This caller holds team-a in edge-1 and nothing else, so team-b is in no cluster visible to it.
  CallContext tenant = CallerIn("2");
  auto create =
      Parse<v2::CreateDeploymentRequest>("workspaceId: 2 deployment { " + DeploymentText("web", "", "") + " }");
  // The namespace is set only in the deployment's metadata; the request's own field stays empty.
  // The step must look into the body to refuse it.
  create.mutable_deployment()->mutable_metadata()->set_namespace_("team-b");
  v2::Workload workload;
  EXPECT_EQ(Call<M2>(tenant, "CreateDeployment", *v2_, &V2::CreateDeployment, create, workload).message(),
            "cannot to access the team-b namespace in any visible clsuters");
  v2::PauseDeploymentRequest pause;
  pause.set_namespace_("team-b");
  pause.set_name("web");
  pause.set_workspaceid(2);
  ::quarn::io::api::apps::v1alpha1::PauseDeploymentResponse paused;
  EXPECT_EQ(Call<M2>(tenant, "PauseDeployment", *v2_, &V2::PauseDeployment, pause, paused).message(),
            "cannot to access the team-b namespace in any visible clsuters");
  pause.set_namespace_("team-a");
  // Without a cluster the call may still fail for another reason, so only a denial is ruled out.
  // The same request with team-b was refused just above.
  EXPECT_NE(Call<M2>(tenant, "PauseDeployment", *v2_, &V2::PauseDeployment, pause, paused).code(),
            absl::StatusCode::kPermissionDenied);
}

// A request of the version's messages in team-b of edge-1, workspace 2
// (team-a alone) where the version names a workspace.
template <class Request>
Request InTeamB(const std::string& ns = "team-b") {
  Request r;
  r.set_cluster(kCluster);
  r.set_namespace_(ns);
  // The requires checks are settled at compile time for each request type and never run their
  // calls. List requests without a name and v1alpha1 requests without a workspace thus compile
  // with the setter left out.
  if constexpr (requires { r.set_name("x"); }) r.set_name("web");
  if constexpr (requires { r.set_workspaceid(2); }) r.set_workspaceid(2);
  return r;
}

// One templated lambda sends the same set of calls through either version, as a caller that holds
// only team-a. All must end in the same denial, and none may reach the cluster service.
TEST_F(DeploymentServiceTest, ANamespaceTenantReachesNoOtherNamespaceInEitherVersion) {
  auto outside = [&]<class M, class Service>(Service& svc) {
    CallContext ctx = CallerIn("2");
    google::protobuf::Empty empty;
    typename M::Workload workload;
    typename M::Deployment deployment;
    namespace qapps = ::quarn::io::api::apps::v1alpha1;
    qapps::ListDeploymentsResponse list;
    qapps::Deployment got;
    qapps::PauseDeploymentResponse paused;
    qapps::ResumeDeploymentResponse resumed;
    qapps::RestartDeploymentResponse restarted;
    qapps::StartDeploymentResponse started;
    qapps::StopDeploymentResponse stopped;
    qapps::RollbackDeploymentResponse rolled;
    qapps::ListReplicaSetsResponse sets;
    auto create = Parse<typename M::CreateDeploymentRequest>(
        "cluster: \"edge-1\" namespace: \"team-b\" deployment { " + DeploymentText("web", "", "") + " }");
    if constexpr (requires { create.set_workspaceid(2); }) create.set_workspaceid(2);
    // A copy that moves team-b from the request's field into the deployment's metadata, so the
    // foreign namespace is named only in the body.
    auto create_by_body = create;
    create_by_body.clear_namespace_();
    create_by_body.mutable_deployment()->mutable_metadata()->set_namespace_("team-b");
    // The request itself names team-a, which the caller holds, and only the metadata set below
    // names team-b. Permission for the outer namespace must not carry over to the one in the body.
    auto update = Parse<typename M::UpdateDeploymentRequest>(
        "cluster: \"edge-1\" namespace: \"team-a\" name: \"web\" deployment { " + DeploymentText("web", "", "") +
        " }");
    if constexpr (requires { update.set_workspaceid(2); }) update.set_workspaceid(2);
    update.mutable_deployment()->mutable_metadata()->set_namespace_("team-b");
    using S = Service;
    // Generic in handler, request and response, so each entry below can pass its own types while
    // the version, caller and service stay fixed.
    auto call = [&](const char* method, auto handler, const auto& req, auto& resp) {
      return Call<M>(ctx, method, svc, handler, req, resp);
    };
    // Statuses are collected with a label instead of being checked on the spot, so a failure can
    // tell which call and which version it belongs to.
    return std::vector<std::pair<const char*, absl::Status>>{
        {"CreateDeployment", call("CreateDeployment", &S::CreateDeployment, create, workload)},
        {"CreateDeployment, namespace in the body",
         call("CreateDeployment", &S::CreateDeployment, create_by_body, workload)},
        {"UpdateDeployment, namespace in the body", call("UpdateDeployment", &S::UpdateDeployment, update, workload)},
        {"GetDeployment",
         call("GetDeployment", &S::GetDeployment, InTeamB<typename M::GetWorkloadJSONRequest>(), deployment)},
        {"ListWorkloads",
         call("ListWorkloads", &S::ListWorkloads, InTeamB<typename M::ListDeploymentsRequest>(), list)},
        {"GetWorkload", call("GetWorkload", &S::GetWorkload, InTeamB<typename M::GetWorkloadRequest>(), got)},
        {"DeleteDeployment",
         call("DeleteDeployment", &S::DeleteDeployment, InTeamB<typename M::DeleteDeploymentRequest>(), empty)},
        {"PauseDeployment",
         call("PauseDeployment", &S::PauseDeployment, InTeamB<typename M::PauseDeploymentRequest>(), paused)},
        {"ResumeDeployment",
         call("ResumeDeployment", &S::ResumeDeployment, InTeamB<typename M::ResumeDeploymentRequest>(), resumed)},
        {"RestartDeployment",
         call("RestartDeployment", &S::RestartDeployment, InTeamB<typename M::RestartDeploymentRequest>(), restarted)},
        {"StartDeployment",
         call("StartDeployment", &S::StartDeployment, InTeamB<typename M::StartDeploymentRequest>(), started)},
        {"StopDeployment",
         call("StopDeployment", &S::StopDeployment, InTeamB<typename M::StopDeploymentRequest>(), stopped)},
        {"RollbackDeployment",
         call("RollbackDeployment", &S::RollbackDeployment, InTeamB<typename M::RollbackDeploymentRequest>(), rolled)},
        {"ListReplicaSets",
         call("ListReplicaSets", &S::ListReplicaSets, InTeamB<typename M::ListReplicaSetsRequest>(), sets)},
    };
  };
  // M appears in no parameter, hence the explicit template call. Both versions have made all their
  // calls by the time the first status is compared.
  for (const auto& [version, got] : {std::pair{"v1alpha1", outside.template operator()<M1>(*v1_)},
                                     std::pair{"v1alpha2", outside.template operator()<M2>(*v2_)}}) {
    for (const auto& [call, st] : got) {
      EXPECT_EQ(st.code(), absl::StatusCode::kPermissionDenied) << version << " " << call;
      EXPECT_EQ(st.message(), "cannot to access the team-b namespace in edge-1 clsuter") << version << " " << call;
    }
  }
  EXPECT_TRUE(stand_.Quarn().Journal().Calls().empty());
}

// Deployments of "team-a" and "team-b" and one that does not decode (its
// name sent as a number), in every list.
class OneDeploymentDoesNotDecode final : public ::quarn::io::api::v1alpha1::AppsClientUnimplemented {
 public:
  // Read anew on each list call, so a test can move the broken item between calls without building
  // another client.
  std::string broken_in;  // its namespace

  // Both list methods ignore the request and answer with the same three items. Any narrowing seen
  // by a caller is therefore the work of the service.
  absl::Status ListClusterDeployments(utils::grpc::ClientCall* call,
                                      const ::quarn::io::api::apps::v1alpha1::ListClusterDeploymentsRequest&,
                                      ::quarn::io::api::apps::v1alpha1::ListDeploymentsResponse* resp) override {
    // Answered as wire bytes, since a filled-in response message could not carry an item that
    // fails to decode.
    return integration::quarn::testing::AnswerBytes(call, List(), resp);
  }
  absl::Status ListDeployments(utils::grpc::ClientCall* call,
                               const ::quarn::io::api::apps::v1alpha1::ListDeploymentsRequest&,
                               ::quarn::io::api::apps::v1alpha1::ListDeploymentsResponse* resp) override {
    return integration::quarn::testing::AnswerBytes(call, List(), resp);
  }

 private:
  std::string List() const {
    ::quarn::io::api::apps::v1alpha1::ListDeploymentsResponse list;
    for (const char* ns : {"team-a", "team-b"}) {
      list.add_items()->mutable_metadata()->set_namespace_(ns);
      // rbegin is the item added on the line before, so namespace and name end up on the same
      // entry.
      list.mutable_items()->rbegin()->mutable_metadata()->set_name("app");
    }
    auto* broken = list.add_items()->mutable_metadata();
    broken->set_namespace_(broken_in);
    // Field 1 of the metadata is the name, a length-delimited string. Writing the varint 7 under
    // that number gives it the wrong wire type, while the namespace set above stays readable.
    broken->GetReflection()->MutableUnknownFields(broken)->AddVarint(1, 7);
    // Counts all three items, the broken one included.
    list.mutable_pagination()->set_total(3);
    return list.SerializeAsString();
  }
};

// The workload lists across the cluster, of both versions, against one
// deployment that does not decode: only callers who may see it fail.
TEST(NarrowedWorkloadListTest, ADeploymentThatDoesNotDecodeFailsOnlyTheListsOfCallersWhoMaySeeIt) {
  auto quarn = std::make_shared<OneDeploymentDoesNotDecode>();
  auto workspaces = std::make_shared<FakeVisibleResources>();
  workspaces->Put(1, {{"cluster", "", kCluster}});
  workspaces->Put(2, {{"cluster-namespace", kCluster, "team-a"}});
  V1 v1(quarn, workspaces);
  V2 v2(quarn, workspaces);
  // With the broken item in team-b, workspace 2 still gets team-a/app, because that item is
  // outside its grant. With it in team-a the same caller's list fails. Workspace 1 and the
  // administrator may see both namespaces, so they fail either way.
  struct Case {
    const char* broken_in;
    std::string workspaces;  // "": an administrator
    int32_t workspace_id;
    std::vector<std::string> shown;  // empty: the list fails
  } cases[] = {
      {"team-b", "1", 1, {}}, {"team-b", "2", 2, {"team-a/app"}}, {"team-b", "", 0, {}},
      {"team-a", "1", 1, {}}, {"team-a", "2", 2, {}},             {"team-a", "", 0, {}},
  };
  for (const Case& c : cases) {
    quarn->broken_in = c.broken_in;
    // An empty workspace string sets the last argument to true, which makes the administrator
    // rows; the other rows are ordinary callers.
    auto ctx = domainobj::keys::testing::ResolvedCall("Bearer t", c.workspaces, false, c.workspaces.empty());
    auto check = [&](const char* list, const absl::Status& st, const auto& resp) {
      SCOPED_TRACE(std::string(list) + ", broken in " + c.broken_in + ", workspaces \"" + c.workspaces + "\"");
      if (c.shown.empty()) {
        EXPECT_EQ(st.code(), absl::StatusCode::kInternal) << st;
        EXPECT_TRUE(absl::StrContains(st.message(), "proto: cannot parse invalid wire-format data")) << st;
        return;
      }
      // A fatal failure here leaves only this lambda, so the other list and the remaining cases
      // are still checked.
      ASSERT_TRUE(st.ok()) << st;
      std::vector<std::string> names;
      for (const auto& d : resp.items()) names.push_back(d.metadata().namespace_() + "/" + d.metadata().name());
      EXPECT_EQ(names, c.shown);
      // The total is the cluster's own figure: it stays 3 even where the caller is shown a single
      // item.
      EXPECT_EQ(resp.pagination().total(), 3);
    };
    ::quarn::io::api::apps::v1alpha1::ListClusterDeploymentsRequest r1;
    r1.set_cluster(kCluster);
    ::quarn::io::api::apps::v1alpha1::ListDeploymentsResponse l1;
    // The response is bound by reference and the call is made while the arguments are evaluated,
    // so check sees it already filled.
    check("v1alpha1 ListClusterWorkloads",
          clusterresource::testing::Stepped(ctx, *workspaces, CoreMethod<M1>("DeploymentApp/ListClusterWorkloads"), v1,
                                            &V1::ListClusterWorkloads, r1, l1),
          l1);
    // The namespace is left unset on purpose: that makes this list span the cluster, and so be
    // narrowed like the one above.
    v2::ListDeploymentsRequest r2;
    r2.set_cluster(kCluster);
    r2.set_workspaceid(c.workspace_id);
    ::quarn::io::api::apps::v1alpha1::ListDeploymentsResponse l2;
    check("v1alpha2 ListWorkloads without a namespace",
          clusterresource::testing::Stepped(ctx, *workspaces, CoreMethod<M2>("DeploymentApp/ListWorkloads"), v2,
                                            &V2::ListWorkloads, r2, l2),
          l2);
  }
}

}  // namespace
}  // namespace vorn::portune::biz::workload
