// The InternalResource and CustomResources services of both versions over the
// sandbox container-management service and a member cluster on loopback.
#include "pkg/portune/service/core/v1alpha1/customresource/raw_resource_services.h"

#include <gtest/gtest.h>

#include "absl/strings/match.h"
#include "pkg/integration/quarn/testing/sandbox_member.h"
#include "pkg/integration/userresources/testing/fake_visible_resources.h"
#include "pkg/portune/biz/clusterresource/testing/caller.h"
#include "pkg/portune/biz/clusterresource/testing/stepped_call.h"
#include "pkg/portune/service/core/v1alpha2/customresource/custom_resource_service.h"
#include "pkg/portune/service/core/v1alpha2/internalresource/internal_resource_service.h"
#include "quarn.io/api/apps/v1alpha1/request.pb.h"
#include "quarn.io/api/core/v1alpha1/configmap.pb.h"
#include "sandbox/kube/seed.h"

namespace vorn::portune::biz::customresource {
namespace {

using clusterresource::testing::CallerIn;
using clusterresource::testing::CoreMethod;
using IR1 = service::core::v1alpha1::InternalResourceService;
using IR2 = service::core::v1alpha2::InternalResourceService;
using CR1 = service::core::v1alpha1::CustomResourceService;
using CR2 = service::core::v1alpha2::CustomResourceService;
// Which version a method is of.
using M1 = service::core::v1alpha1::CustomResourceMessages;
using M2 = service::core::v1alpha2::CustomResourceMessages;
using integration::userresources::testing::FakeVisibleResources;
using kubeclient::Json;
// The refusal texts expected below spell this cluster as edge-1, so they match only while the
// constant has that value.
constexpr const char* kCluster = integration::quarn::testing::SandboxMember::kCluster;
namespace v1 = ::vorn::io::api::core::v1alpha1;
namespace v2ir = ::vorn::io::api::core::v1alpha2::internalresource;
namespace v2cr = ::vorn::io::api::core::v1alpha2::customresource;

// A namespaced kind with two versions. The metadata name must be the plural, a dot and the group,
// here "widgets" + "." + "example.io", because the service looks a definition up under exactly
// that name when it asks for a kind's scope.
Json Definition() {
  return {{"apiVersion", "apiextensions.k8s.io/v1"},
          {"kind", "CustomResourceDefinition"},
          {"metadata", {{"name", "widgets.example.io"}}},
          {"spec",
           {{"group", "example.io"},
            {"scope", "Namespaced"},
            {"names", {{"kind", "Widget"}, {"plural", "widgets"}, {"singular", "widget"}}},
            // Not served and not stored: listed all the same, in this order.
            {"versions",
             {{{"name", "v1beta1"}, {"served", false}, {"storage", false}},
              {{"name", "v1"}, {"served", true}, {"storage", true}}}}}}};
}

// Services of both API versions run over one sandbox and one table of workspace grants, so an
// object written through one version can be read through the other. gtest builds a new fixture for
// each test, and the grants are filled in again each time.
class RawResourceServicesTest : public ::testing::Test {
 protected:
  // The stand has to be started before its member cluster can be seeded. A failed ASSERT here
  // keeps the test body from running, so the tests may rely on the widgets definition and the
  // settings config map being there.
  void SetUp() override {
    ASSERT_TRUE(stand_.Start().ok());
    ASSERT_TRUE(sandbox::kube::SeedObject(stand_.Member(), Definition()).ok());
    ASSERT_TRUE(
        sandbox::kube::SeedObject(stand_.Member(), {{"apiVersion", "v1"},
                                                    {"kind", "ConfigMap"},
                                                    {"metadata", {{"name", "settings"}, {"namespace", "team-a"}}},
                                                    {"data", {{"k", "v"}}}})
            .ok());
    workspaces_ = std::make_shared<FakeVisibleResources>();
    // Workspace 1 holds the whole cluster and workspace 2 only the namespace team-a inside it.
    // Nearly every expected refusal below follows from this difference, so widening either grant
    // changes what the tests prove.
    workspaces_->Put(1, {{"cluster", "", kCluster}});
    workspaces_->Put(2, {{"cluster-namespace", kCluster, "team-a"}});
    // Each service takes its own copy of the struct, but the copies share the same three handler
    // objects.
    auto handlers = QuarnInternalResourceHandlers(stand_.Clients());
    ir1_ = std::make_shared<IR1>(handlers, workspaces_);
    ir2_ = std::make_shared<IR2>(handlers, workspaces_);
    cr1_ = std::make_shared<service::core::v1alpha1::CustomResourceService>(stand_.Clients().apiextensions_client,
                                                                            workspaces_);
    cr2_ = std::make_shared<service::core::v1alpha2::CustomResourceService>(stand_.Clients().apiextensions_client,
                                                                            workspaces_);
  }

  // The call as both doors make it: the authorization step's reach for
  // `method` of the version `Messages` stands for, then the handler.
  template <class Messages, class Service, class Request, class Response>
  absl::Status Call(CallContext& ctx, const char* method, Service& svc,
                    absl::Status (Service::*handler)(CallContext&, const Request&, Response&), const Request& req,
                    Response& resp) {
    // Messages cannot be deduced from the arguments and is named at each call, where it must match
    // the version of the service passed in. Tests that call a service method directly skip the
    // authorization step and see only what the handler itself does.
    return clusterresource::testing::Stepped(ctx, *workspaces_, CoreMethod<Messages>(method), svc, handler, req, resp);
  }

  // Declared first and so destroyed last, after the services that use its clients.
  integration::quarn::testing::SandboxMember stand_;
  std::shared_ptr<FakeVisibleResources> workspaces_;
  std::shared_ptr<IR1> ir1_;
  std::shared_ptr<IR2> ir2_;
  std::shared_ptr<CR1> cr1_;
  std::shared_ptr<CR2> cr2_;
  // A platform role, whom every version lets through.
  CallContext ctx_ = CallerIn("", true);
};

// Calls go straight to the service, without the authorization step, so the journal shows nothing
// but the handler's own choice of call.
TEST_F(RawResourceServicesTest, TheKindPicksTheCall) {
  struct Case {
    v1::WorkloadKind kind;
    std::string method;
  } cases[] = {
      {v1::configmaps, "Core/GetConfigMapJSON"},
      {v1::secrets, "Core/GetSecretJSON"},
      {v1::pods, "Apps/GetWorkloadJSON"},
      // Outside the enum: the workload handler, kind as it came.
      {static_cast<v1::WorkloadKind>(42), "Apps/GetWorkloadJSON"},
  };
  for (const auto& c : cases) {
    // Earlier cases must not count towards the single call expected of this one.
    stand_.Quarn().Journal().Clear();
    v1::GetWorkloadByJSONRequest req;
    req.set_cluster(kCluster);
    req.set_namespace_("team-a");
    req.set_kind(c.kind);
    req.set_name("settings");
    req.set_stable(true);
    WorkloadJSON out;
    // The seed holds "settings" only as a config map, so the other kinds need not find anything.
    // The status is dropped because the recorded call is what the case is about.
    ir1_->GetWorkloadJSON(ctx_, req, out).IgnoreError();
    auto calls = stand_.Quarn().Journal().Calls();
    ASSERT_EQ(calls.size(), 1u) << c.method;
    EXPECT_TRUE(absl::EndsWith(calls[0].method, c.method)) << calls[0].method;
    // The cast is unchecked, so it is made only for the cases whose call takes this request type.
    // The kinds are compared as integers because the two enums are different types; for the last
    // case both sides must read 42, which shows that an undefined number is not replaced on the
    // way.
    if (c.method == "Apps/GetWorkloadJSON") {
      const auto& sent =
          static_cast<const ::quarn::io::api::apps::v1alpha1::GetWorkloadJSONRequest&>(*calls[0].request);
      EXPECT_EQ(static_cast<int>(sent.kind()), static_cast<int>(c.kind));
      EXPECT_TRUE(sent.stable());
    }
  }

  // Config maps come back as the cluster's JSON.
  v2ir::GetWorkloadByJSONRequest get;
  get.set_cluster(kCluster);
  get.set_namespace_("team-a");
  get.set_kind(v2ir::configmaps);
  get.set_name("settings");
  get.set_workspaceid(1);
  WorkloadJSON got;
  ASSERT_TRUE(ir2_->GetWorkloadJSON(ctx_, get, got).ok());
  // Only the data part is compared, since the cluster's JSON may carry metadata the seed did not
  // set.
  EXPECT_EQ(Json::parse(got.data())["data"], Json({{"k", "v"}}));

  // A secret the cluster lacks: the read's code, the handler's words.
  get.set_kind(v2ir::secrets);
  // On failure the service returns before it touches the response, so got still holds the config
  // map's text from the call above and only the status says anything here.
  absl::Status st = ir2_->GetWorkloadJSON(ctx_, get, got);
  EXPECT_EQ(st.code(), absl::StatusCode::kNotFound);
  EXPECT_TRUE(absl::StartsWith(st.message(), "get secret failed: rpc error: code = NotFound desc = ")) << st;
}

TEST_F(RawResourceServicesTest, DefinitionsGiveTheirGroupEveryVersionAndPlural) {
  v1::GetGVRRequest req;
  req.set_cluster(kCluster);
  req.set_name("widgets.example.io");
  v1::GetGVRResponse gvr;
  ASSERT_TRUE(cr1_->GetGVR(ctx_, req, gvr).ok());
  // The whole message is compared, so a missing version, a changed order or an extra field would
  // fail. v1beta1 comes first because the definition lists it first.
  EXPECT_EQ(gvr.ShortDebugString(), R"(group: "example.io" version: "v1beta1" version: "v1" resource: "widgets")");

  req.set_name("absent.example.io");
  // The failed lookup returns before the response is filled, so gvr keeps its earlier content.
  // Versions are appended, not replaced: a second success into the same message would list four of
  // them.
  EXPECT_EQ(cr1_->GetGVR(ctx_, req, gvr).code(), absl::StatusCode::kNotFound);
}

// A tenant of workspace 2 creates and updates a widget through the later version, then a platform
// role reads it through the earlier one. Each request names team-a and the definition says
// Namespaced, so the service's own scope checks let all three calls pass.
TEST_F(RawResourceServicesTest, CustomResourcesRoundTripAsJSON) {
  v2cr::CreateCustomResourceRequest create;
  create.set_cluster(kCluster);
  create.set_group("example.io");
  create.set_version("v1");
  create.set_namespace_("team-a");
  create.set_resource("widgets");
  // The text names no namespace; team-a comes from the request field alone.
  create.set_data(R"({"apiVersion":"example.io/v1","kind":"Widget","metadata":{"name":"w1"},"spec":{"size":2}})");
  create.set_workspaceid(2);
  CallContext user = CallerIn("2");
  apiext::CreateCustomResourceResponse created;
  ASSERT_TRUE(cr2_->CreateCustomResourceByJSON(user, create, created).ok());
  EXPECT_EQ(Json::parse(created.data())["spec"]["size"], 2);

  v2cr::UpdateCustomResourceRequest update;
  update.set_cluster(kCluster);
  update.set_group("example.io");
  update.set_version("v1");
  update.set_namespace_("team-a");
  update.set_resource("widgets");
  update.set_name("w1");
  // The update starts from the text the create returned, which keeps the metadata the cluster
  // added, such as the resourceVersion Kubernetes expects when a custom resource is updated. Only
  // the size changes, from 2 to 5.
  Json changed = Json::parse(created.data());
  changed["spec"]["size"] = 5;
  update.set_data(changed.dump());
  update.set_workspaceid(2);
  apiext::UpdateCustomResourceResponse updated;
  ASSERT_TRUE(cr2_->UpdateCustomResourceByJSON(user, update, updated).ok());

  apiext::GetCustomResourceJSONRequest get;
  get.set_cluster(kCluster);
  get.set_group("example.io");
  get.set_version("v1");
  get.set_namespace_("team-a");
  get.set_resource("widgets");
  get.set_name("w1");
  apiext::GetCustomResourceJSONResponse got;
  ASSERT_TRUE(cr1_->GetCustomResourceByJSON(ctx_, get, got).ok());
  EXPECT_EQ(Json::parse(got.data())["spec"]["size"], 5);
}

TEST_F(RawResourceServicesTest, ScopedCallsCheckTheNamespaceWhereTheyNameOne) {
  // The caller belongs to both workspaces, so the workspace id in each request decides which grant
  // counts.
  CallContext user = CallerIn("1,2");
  // Refusals are compared whole, so the wording here has to equal the access check's letter for
  // letter.
  const std::string team_b = "cannot to access the team-b namespace in edge-1 clsuter";
  struct Case {
    int32_t workspace_id;
    std::string cluster, namespace_name;
    std::string read, write;  // the refusals, "" when let through
    // The refusal of a cluster role binding, a kind the member cluster
    // serves cluster-scoped: written only where the cluster is held whole.
    std::string bind;
  } cases[] = {
      {2, kCluster, "team-a", "", "", "cannot to access the edge-1 cluster in 2 workspace"},
      // A cluster role binding is a write to the cluster's scope whatever
      // namespace it names.
      {2, kCluster, "team-b", team_b, team_b, "cannot to access the edge-1 cluster in 2 workspace"},
      // Naming no namespace addresses the cluster's scope, and a namespaced
      // kind (widgets) across the cluster: only where it is held whole.
      {2, kCluster, "", "cannot to access the edge-1 cluster in 2 workspace",
       "cannot to access the edge-1 cluster in 2 workspace", "cannot to access the edge-1 cluster in 2 workspace"},
      {1, kCluster, "", "", "", ""},
      // The whole cluster reaches each of its namespaces.
      {1, kCluster, "team-b", "", "", ""},
      {1, "edge-9", "team-a", "cannot to access the edge-9 cluster in 1 workspace",
       "cannot to access the edge-9 cluster in 1 workspace", "cannot to access the edge-9 cluster in 1 workspace"},
  };
  for (const auto& c : cases) {
    const std::string label = std::to_string(c.workspace_id) + " " + c.cluster + "/" + c.namespace_name;
    // The journal now covers all three calls of one row, which the count at the end of the loop
    // body relies on.
    stand_.Quarn().Journal().Clear();
    v2cr::GetCustomResourceJSONRequest get;
    get.set_cluster(c.cluster);
    get.set_group("example.io");
    get.set_version("v1");
    get.set_namespace_(c.namespace_name);
    get.set_resource("widgets");
    get.set_name("w1");
    get.set_workspaceid(c.workspace_id);
    apiext::GetCustomResourceJSONResponse got;
    // For workspace 2 with no namespace, the step lets the read by because part of the cluster is
    // held. The service then reads the widgets definition, finds it Namespaced, and refuses
    // because the cluster is not held whole.
    absl::Status read = Call<M2>(user, "CustomResources/GetCustomResourceByJSON", *cr2_,
                                 &CR2::GetCustomResourceByJSON, get, got);
    v2ir::CreateWorkloadByJSONRequest create;
    create.set_cluster(c.cluster);
    create.set_namespace_(c.namespace_name);
    create.set_kind(v2ir::configmaps);
    create.set_data(R"({"metadata":{"name":"made"}})");
    create.set_workspaceid(c.workspace_id);
    WorkloadJSON made;
    absl::Status created =
        Call<M2>(user, "InternalResource/CreateWorkloadByJSON", *ir2_, &IR2::CreateWorkloadByJSON, create, made);
    // For this built-in kind the service's own write check returns at once without reading a
    // definition, so the refusal has to come from the authorization step.
    v2cr::CreateCustomResourceRequest binding;
    binding.set_cluster(c.cluster);
    binding.set_group("rbac.authorization.k8s.io");
    binding.set_version("v1");
    binding.set_namespace_(c.namespace_name);
    binding.set_resource("clusterrolebindings");
    binding.set_data(R"({"kind":"ClusterRoleBinding","metadata":{"name":"b"}})");
    binding.set_workspaceid(c.workspace_id);
    apiext::CreateCustomResourceResponse bound;
    absl::Status wrote = Call<M2>(user, "CustomResources/CreateCustomResourceByJSON", *cr2_,
                                  &CR2::CreateCustomResourceByJSON, binding, bound);
    for (const auto& [st, want] : {std::pair{read, c.read}, std::pair{created, c.write}, std::pair{wrote, c.bind}}) {
      if (want.empty()) {
        // Being let through does not mean success: no widget w1 is seeded in this test, for
        // instance, so a permitted read may still find nothing. Only a permission refusal would be
        // wrong.
        EXPECT_NE(st.code(), absl::StatusCode::kPermissionDenied) << label << ": " << st;
      } else {
        EXPECT_EQ(st.code(), absl::StatusCode::kPermissionDenied) << label;
        EXPECT_EQ(st.message(), want) << label;
      }
    }
    // A refused read reaches no object: at most the kind's definition, a
    // read of the cluster's own, tells it the kind is namespaced.
    if (!c.read.empty()) {
      // Comparing the two counts requires every recorded call to be a definition read. In each row
      // that refuses the read, the create and the binding are refused too, so this also shows that
      // neither write was sent.
      EXPECT_EQ(stand_.Quarn().Journal().Calls().size(),
                stand_.Quarn().Journal().CallsOf("Apiextensions/GetCustomResourceDefinition").size())
          << label;
    }
  }

  // The definition lookup checks the cluster alone.
  v2cr::GetGVRRequest gvr;
  gvr.set_cluster(kCluster);
  gvr.set_name("widgets.example.io");
  gvr.set_workspaceid(2);
  v2cr::GetGVRResponse out;
  ASSERT_TRUE(Call<M2>(user, "CustomResources/GetGVR", *cr2_, &CR2::GetGVR, gvr, out).ok());
  EXPECT_EQ(out.resource(), "widgets");
}

// These earlier-version requests carry no workspace id, so the grants of the caller's own
// workspace decide and the refusals speak of workspace 0. The tenant holds team-a only.
TEST_F(RawResourceServicesTest, UnscopedWritesCheckTheBodysNamespaceAndNeedTheClusterWholeWithoutOne) {
  CallContext tenant = CallerIn("2");
  stand_.Quarn().Journal().Clear();
  // The cluster-scoped write a namespace tenant sent to the cluster.
  apiext::CreateCustomResourceRequest binding;
  binding.set_cluster(kCluster);
  binding.set_group("rbac.authorization.k8s.io");
  binding.set_version("v1");
  binding.set_resource("clusterrolebindings");
  // The namespace stands only in the object's text. Although the tenant holds team-a, the write is
  // refused because the kind has no namespace to be confined to.
  binding.set_data(R"({"kind":"ClusterRoleBinding","metadata":{"name":"b","namespace":"team-a"}})");
  apiext::CreateCustomResourceResponse bound;
  // The context is a parameter because the same call is made below both as the tenant and as an
  // owner of the whole cluster.
  auto create_custom = [&](CallContext& ctx, const apiext::CreateCustomResourceRequest& req) {
    return Call<M1>(ctx, "CustomResources/CreateCustomResourceByJSON", *cr1_, &CR1::CreateCustomResourceByJSON, req,
                    bound);
  };
  EXPECT_EQ(create_custom(tenant, binding).message(), "cannot to access the edge-1 cluster in 0 workspace");
  // A namespace in the object beside the request's own counts as well.
  v1::CreateWorkloadByJSONRequest create;
  create.set_cluster(kCluster);
  create.set_namespace_("team-a");
  create.set_kind(v1::configmaps);
  create.set_data(R"({"metadata":{"name":"made","namespace":"team-b"}})");
  WorkloadJSON made;
  EXPECT_EQ(Call<M1>(tenant, "InternalResource/CreateWorkloadByJSON", *ir1_, &IR1::CreateWorkloadByJSON, create, made)
                .message(),
            "cannot to access the team-b namespace in edge-1 clsuter");
  apiext::UpdateCustomResourceRequest update;
  update.set_cluster(kCluster);
  update.set_group("example.io");
  update.set_version("v1");
  update.set_namespace_("team-a");
  update.set_resource("widgets");
  update.set_name("w1");
  // The request field names team-a, which is held, but the text names team-b. Both are checked, so
  // one permitted namespace does not cover for the other.
  update.set_data(R"({"metadata":{"name":"w1","namespace":"team-b"}})");
  apiext::UpdateCustomResourceResponse updated;
  EXPECT_EQ(Call<M1>(tenant, "CustomResources/UpdateCustomResourceByJSON", *cr1_, &CR1::UpdateCustomResourceByJSON,
                     update, updated)
                .message(),
            "cannot to access the team-b namespace in edge-1 clsuter");
  v1::GetWorkloadByJSONRequest get;
  get.set_cluster(kCluster);
  get.set_namespace_("team-b");
  get.set_kind(v1::configmaps);
  get.set_name("settings");
  EXPECT_EQ(Call<M1>(tenant, "InternalResource/GetWorkloadJSON", *ir1_, &IR1::GetWorkloadJSON, get, made).message(),
            "cannot to access the team-b namespace in edge-1 clsuter");
  // Nothing has been sent since the journal was cleared, not even a definition read: all the
  // refusals above come before the service makes a call of its own.
  EXPECT_TRUE(stand_.Quarn().Journal().Calls().empty());

  // A kind the member cluster serves cluster-scoped, built in or by its
  // definition, is written to the cluster's scope whatever namespace the
  // request names.
  Json gadgets = Definition();
  // The name has to follow the new plural, or the scope lookup for "gadgets" in "example.io" would
  // find no definition and the kind would be taken for a namespaced one.
  gadgets["metadata"]["name"] = "gadgets.example.io";
  gadgets["spec"]["scope"] = "Cluster";
  gadgets["spec"]["names"] = {{"kind", "Gadget"}, {"plural", "gadgets"}, {"singular", "gadget"}};
  ASSERT_TRUE(sandbox::kube::SeedObject(stand_.Member(), gadgets).ok());
  // Set before the copies are made, so that the gadget and widget requests name team-a as well and
  // differ in resource, not in namespace.
  binding.set_namespace_("team-a");
  apiext::CreateCustomResourceRequest gadget = binding;
  gadget.set_group("example.io");
  gadget.set_resource("gadgets");
  gadget.set_data(R"({"kind":"Gadget","metadata":{"name":"g"}})");
  apiext::CreateCustomResourceRequest widget = gadget;
  widget.set_resource("widgets");
  // The same refusal is reached in two ways: the binding is known as cluster-scoped by its
  // resource name, in the step, while the gadget is found out only when the service reads its
  // definition.
  for (const auto* req : {&binding, &gadget}) {
    EXPECT_EQ(create_custom(tenant, *req).message(), "cannot to access the edge-1 cluster in 0 workspace")
        << req->resource();
  }
  // The widget request still carries the gadget's text, so the cluster may turn it down for that.
  // What counts is that the access checks let it pass.
  EXPECT_NE(create_custom(tenant, widget).code(), absl::StatusCode::kPermissionDenied);
  // The one create is the widget's; the refused binding and gadget were never sent. Creates are
  // counted by name because the scope lookups are in the journal too.
  EXPECT_TRUE(stand_.Quarn().Journal().CallsOf("Apiextensions/CreateCustomResource").size() == 1u);
  stand_.Quarn().Journal().Clear();
  binding.clear_namespace_();

  // A workspace holding the cluster whole writes to its scope.
  CallContext owner = CallerIn("1");
  // The text still names team-a although the request field is now empty. The journal was cleared
  // just before, so the single create counted next is this one.
  EXPECT_NE(create_custom(owner, binding).code(), absl::StatusCode::kPermissionDenied);
  EXPECT_EQ(stand_.Quarn().Journal().CallsOf("Apiextensions/CreateCustomResource").size(), 1u);
}

// The step asks nothing of a request that names no cluster: the namespaces
// it names, its own or its object's, must be in a cluster the caller holds.
TEST_F(RawResourceServicesTest, ARequestNamingNoClusterNeedsItsNamespacesHeldInSomeCluster) {
  CallContext tenant = CallerIn("2");
  // With no cluster in the request the refusal cannot name one, and so its wording differs from
  // that in the tests above.
  const std::string refused = "cannot to access the default namespace in any visible clsuters";
  v1::CreateWorkloadByJSONRequest create;
  create.set_kind(v1::configmaps);
  create.set_data(R"({"metadata":{"name":"made","namespace":"default"}})");
  WorkloadJSON made;
  // Captures by reference, so each change made to the request between calls is seen by the next
  // call.
  auto create_workload = [&] {
    return Call<M1>(tenant, "InternalResource/CreateWorkloadByJSON", *ir1_, &IR1::CreateWorkloadByJSON, create, made);
  };
  EXPECT_EQ(create_workload().message(), refused);
  // Three steps in turn: "default" in the text alone is refused, team-a in the field with
  // "default" still in the text is refused, and team-a in both passes.
  create.set_namespace_("team-a");
  EXPECT_EQ(create_workload().message(), refused);
  create.set_data(R"({"metadata":{"name":"made","namespace":"team-a"}})");
  // The request still names no cluster, so the call may fail further on; only a permission refusal
  // is ruled out.
  EXPECT_NE(create_workload().code(), absl::StatusCode::kPermissionDenied);

  apiext::UpdateCustomResourceRequest update;
  update.set_namespace_("team-a");
  update.set_resource("widgets");
  update.set_data(R"({"metadata":{"name":"w1","namespace":"default"}})");
  apiext::UpdateCustomResourceResponse updated;
  EXPECT_EQ(Call<M1>(tenant, "CustomResources/UpdateCustomResourceByJSON", *cr1_, &CR1::UpdateCustomResourceByJSON,
                     update, updated)
                .message(),
            refused);
  // Group, version, resource and name are left empty, as the namespace alone settles the refusal.
  v2cr::GetCustomResourceJSONRequest get;
  get.set_namespace_("default");
  get.set_workspaceid(2);
  apiext::GetCustomResourceJSONResponse got;
  EXPECT_EQ(Call<M2>(tenant, "CustomResources/GetCustomResourceByJSON", *cr2_, &CR2::GetCustomResourceByJSON, get, got)
                .message(),
            refused);
}

}  // namespace
}  // namespace vorn::portune::biz::customresource
