// The cluster-resource services of both versions over the sandbox
// container-management service and a member cluster on loopback.
#include <gtest/gtest.h>

#include <functional>


#include "absl/strings/match.h"
#include "core/v1alpha2/event/event.pb.h"
#include "core/v1alpha2/extends/extends.pb.h"
#include "core/v1alpha2/pod/pod.pb.h"
#include "core/v1alpha2/service/service.pb.h"
#include "pkg/portune/biz/clusterresource/testing/member_fixture.h"
#include "pkg/portune/service/core/v1alpha1/resources/resource_messages.h"
#include "pkg/portune/service/core/v1alpha2/resources/resource_messages.h"
#include "pkg/integration/quarn/testing/answered_bytes.h"
#include "quarn.io/api/v1alpha1/quarn_core.client_unimplemented.h"

namespace vorn::portune::biz::clusterresource {
namespace {

using kube::Json;
using testing::CallerIn;
namespace api2 = ::vorn::io::api::core::v1alpha2;

using V1 = service::core::v1alpha1::ResourceMessages;
using V2 = service::core::v1alpha2::ResourceMessages;
using testing::CoreMethod;

// Seeding writes straight into the member cluster, so seeded objects leave no trace among the
// recorded calls that the tests count. The expectations rest on two grants: workspace 1 holds
// edge-1 whole, and workspace 2 holds the namespace apps of edge-1 alone.
class ClusterServicesTest : public testing::MemberClusterTest {
 protected:
  // The type is looked up in the core group, version v1. ASSERT_TRUE leaves this helper, not the
  // calling test, so for an unknown resource nothing is created, the dereference is not reached,
  // and the test goes on with a recorded failure.
  void Seed(const std::string& resource, const std::string& ns, Json object) {
    auto type = member_.Member().Find("", "v1", resource);
    ASSERT_TRUE(type.has_value()) << resource;
    member_.Member().Create(*type, ns, std::move(object));
  }
  // The labels decide whether the Service counts as an edge service in the lists, which select on
  // vorn.io/app with an empty value.
  void SeedService(const std::string& ns, const std::string& name, Json labels) {
    Seed("services", ns,
         {{"apiVersion", "v1"}, {"kind", "Service"},
          {"metadata", {{"name", name}, {"namespace", ns}, {"labels", std::move(labels)}}},
          {"spec", {{"ports", Json::array({{{"port", 80}}})}}}});
  }
  // Gives the requests the sandbox service received for one method, parsed and in order of
  // arrival, so a test can check what was sent out and not just what came back.
  template <class Request>
  std::vector<Request> Sent(const std::string& method) {
    return member_.Requests<Request>(method);
  }

};

TEST_F(ClusterServicesTest, ServiceListsShowOnlyEdgeServicesAndTurnFailuresInternal) {
  // The two Services differ in the vorn.io/app label alone. Both carry tier=web, so a list that
  // asks for tier=web would show the plain one too if the caller's selector replaced the edge
  // selector instead of joining it.
  SeedService("default", "edge-web", {{"vorn.io/app", ""}, {"tier", "web"}});
  SeedService("default", "plain", {{"tier", "web"}});
  VornService<V1> svc(member_.Clients().core_client, workspaces_);
  auto ctx = CallerIn("", true);

  qcore::ListServicesRequest req;
  req.set_cluster("edge-1");
  req.set_namespace_("default");
  qcore::ListServicesResponse resp;
  ASSERT_TRUE(svc.ListServices(ctx, req, resp).ok());
  ASSERT_EQ(resp.items_size(), 1);
  EXPECT_EQ(resp.items(0).metadata().name(), "edge-web");
  req.set_label_selector("tier=web");
  ASSERT_TRUE(svc.ListServices(ctx, req, resp).ok());
  // An empty selector goes out as the edge term alone. A caller's own selector comes first and the
  // edge term is joined with a comma, which means both must match.
  auto sent = Sent<qcore::ListServicesRequest>("Core/ListServices");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].label_selector(), "vorn.io/app=");
  EXPECT_EQ(sent[1].label_selector(), "tier=web,vorn.io/app=");

  // The selector is parsed before anything is sent: the call count stays at the 2 of the lists
  // above. The caller's mistake is reported as Internal here, not as InvalidArgument.
  req.set_label_selector("tier in (");
  absl::Status st = svc.ListServices(ctx, req, resp);
  EXPECT_EQ(st.code(), absl::StatusCode::kInternal);
  EXPECT_TRUE(absl::StartsWith(st.message(), "failed to parse label selector 'tier in (': ")) << st;
  EXPECT_EQ(member_.CallCount("Core/ListServices"), 2u);

  // quarn's NotFound: Internal on the lists, NotFound on a read.
  member_.Quarn().Journal().Inject({.method = "Core/ListClusterServices", .code = grpc::StatusCode::NOT_FOUND,
                                    .message = "gone"});
  qcore::ListClusterServicesRequest wide;
  wide.set_cluster("edge-1");
  qcore::ListClusterServicesResponse wide_resp;
  st = svc.ListClusterServices(ctx, wide, wide_resp);
  EXPECT_EQ(st.code(), absl::StatusCode::kInternal);
  // The remote code lives on in the message text alone, once the status itself has become
  // Internal.
  EXPECT_EQ(st.message(), "rpc error: code = NotFound desc = gone");
  qcore::GetServiceRequest get;
  get.set_cluster("edge-1");
  get.set_namespace_("default");
  get.set_name("missing");
  qcore::Service one;
  // Nothing is injected for this read. The Service does not exist in the member cluster, and the
  // NotFound that results keeps its code.
  EXPECT_EQ(svc.GetService(ctx, get, one).code(), absl::StatusCode::kNotFound);
}

TEST_F(ClusterServicesTest, CreatedServicesAreEdgeServices) {
  VornService<V2> svc(member_.Clients().core_client, workspaces_);
  auto ctx = CallerIn("1");
  api2::service::CreateServiceRequest req;
  req.set_cluster("edge-1");
  req.set_namespace_("default");
  req.set_workspaceid(1);
  // Not JSON, so the body is refused while it is being read and the call count below stays at
  // zero.
  req.set_data("not json");
  qcore::CreateServiceResponse resp;
  EXPECT_EQ(svc.CreateService(ctx, req, resp).code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(member_.CallCount("Core/CreateService"), 0u);

  // The body brings a vorn.io/app label with a value of its own and managed fields. The label must
  // be emptied, not kept, because the lists select on "vorn.io/app=" and would miss a Service
  // labelled "web".
  req.set_data(R"({"metadata":{"name":"web","labels":{"vorn.io/app":"web","tier":"front"},
                   "managedFields":[{"manager":"x"}]},"spec":{"ports":[{"port":80}]}})");
  ASSERT_TRUE(svc.CreateService(ctx, req, resp).ok());
  auto sent = Sent<qcore::CreateServiceRequest>("Core/CreateService");
  ASSERT_EQ(sent.size(), 1u);
  // The body is parsed again before comparing, so the order of keys in the sent text does not
  // matter. The caller's tier label survives, the proxy-name label is added, and the managed
  // fields are gone.
  Json body = Json::parse(sent[0].data());
  EXPECT_EQ(body["metadata"]["labels"],
            Json::parse(R"({"service.edgemesh.kubeedge.io/service-proxy-name":"","tier":"front","vorn.io/app":""})"));
  EXPECT_FALSE(body["metadata"].contains("managedFields"));

  // The new Service is listed; one in a cluster outside the workspace is
  // refused before any call.
  api2::service::ListServicesRequest list;
  list.set_cluster("edge-1");
  list.set_namespace_("default");
  list.set_workspaceid(1);
  qcore::ListServicesResponse listed;
  // Call takes the RPC's full name besides the handler, so that the authorization step for that
  // RPC runs first. The direct calls on svc above go without that step.
  const std::string list_services = CoreMethod<V2>("Services/ListServices");
  ASSERT_TRUE(Call(ctx, list_services, svc, &VornService<V2>::ListServices, list, listed).ok());
  ASSERT_EQ(listed.items_size(), 1);
  list.set_cluster("edge-2");
  absl::Status st = Call(ctx, list_services, svc, &VornService<V2>::ListServices, list, listed);
  EXPECT_EQ(st.code(), absl::StatusCode::kPermissionDenied);
  EXPECT_EQ(st.message(), "cannot to access the edge-2 cluster in 1 workspace");
  // The one call counted is the list of edge-1; the refused list of edge-2 added none.
  EXPECT_EQ(member_.CallCount("Core/ListServices"), 1u);
}

// A body that is no Service, in whole or in one field, is the caller's error
// in our words, and nothing of it reaches the container-management service.
TEST_F(ClusterServicesTest, ServiceBodiesOfTheWrongShapeAreRefusedBeforeAnyCall) {
  VornService<V2> svc(member_.Clients().core_client, workspaces_);
  auto ctx = CallerIn("1");
  // The cases go from a body that is no JSON at all to one wrong field deep inside. The path in
  // the message leaves out the array index, so ports[0].port reads spec.ports.port. An empty array
  // is not taken for an empty label map, and 80.5 is refused for an int32 although it is a number.
  const struct {
    const char* data;
    const char* want;
  } cases[] = {
      {"x", "parse error at line 1, column 1: invalid character 'x'"},
      {R"({"metadata":5})", "json: cannot unmarshal number into field metadata of type object"},
      {R"({"metadata":"x"})", "json: cannot unmarshal string into field metadata of type object"},
      {R"({"metadata":{"name":"web","labels":[]}})",
       "json: cannot unmarshal array into field metadata.labels of type object"},
      {R"({"metadata":{"name":"web"},"spec":{"ports":[{"port":true}]}})",
       "json: cannot unmarshal boolean into field spec.ports.port of type int32"},
      {R"({"metadata":{"name":"web"},"spec":{"ports":[{"port":80.5}]}})",
       "json: cannot unmarshal number into field spec.ports.port of type int32"},
      {R"({"metadata":{"name":"web"},"spec":{"type":1}})",
       "json: cannot unmarshal number into field spec.type of type string"},
  };
  for (const auto& c : cases) {
    api2::service::CreateServiceRequest req;
    req.set_cluster("edge-1");
    req.set_namespace_("default");
    req.set_workspaceid(1);
    req.set_data(c.data);
    qcore::CreateServiceResponse resp;
    absl::Status st = svc.CreateService(ctx, req, resp);
    EXPECT_EQ(st.code(), absl::StatusCode::kInvalidArgument) << c.data;
    EXPECT_EQ(std::string(st.message()), c.want) << c.data;
  }
  EXPECT_EQ(member_.CallCount("Core/CreateService"), 0u);
}

// The namespace of a body given as JSON is its metadata's, and only a text:
// a create naming none of its own reaches the cluster's scope otherwise.
TEST_F(ClusterServicesTest, TheBodysNamespaceIsReadFromItsMetadataOnly) {
  // One caller makes both outcomes visible. Workspace 2 is granted apps but not the cluster, so a
  // namespace that is read from the body lets the request pass, and one that is overlooked leaves
  // a request for the whole cluster, which is refused.
  struct Case {
    const char* data;
    bool read;  // its namespace, "apps", is asked
  } cases[] = {
      {R"({"metadata":{"name":"a","namespace":"apps"}})", true},
      {R"({"metadata":{"name":"a"},"namespace":"apps"})", false},
      {R"({"metadata":{"namespace":7}})", false},
      {R"({"metadata":"apps"})", false},
      {R"(["apps"])", false},
      {"not json", false},
      {"", false},
  };
  for (const Case& c : cases) {
    qcore::CreateServiceRequest req;
    req.set_cluster("edge-1");
    req.set_data(c.data);
    // AskReach puts the access question alone; no service takes part, so the result does not
    // depend on whether the body would make a valid Service.
    absl::Status st = portune::testing::AskReach(As("2"), *workspaces_, req, CoreMethod<V1>("Services/CreateService"));
    if (c.read) {
      EXPECT_TRUE(st.ok()) << c.data << ": " << st;
    } else {
      // This version's request has no workspace field, so the text says workspace 0. A scoped
      // request shows its own number there.
      EXPECT_EQ(st.message(), "cannot to access the edge-1 cluster in 0 workspace") << c.data;
    }
  }
}

TEST_F(ClusterServicesTest, WideListsShowACallerGrantedOneNamespaceOnlyThatNamespace) {
  // Both namespaces get one pod, one edge Service and one event about the pod, named after the
  // namespace, so the names in an answer tell which namespaces were shown.
  for (const char* ns : {"apps", "default"}) {
    Seed("pods", ns, {{"apiVersion", "v1"}, {"kind", "Pod"}, {"metadata", {{"name", std::string("p-") + ns}}}});
    SeedService(ns, std::string("s-") + ns, {{"vorn.io/app", ""}});
    Seed("events", ns,
         {{"apiVersion", "v1"}, {"kind", "Event"}, {"metadata", {{"name", std::string("e-") + ns}}},
          {"involvedObject", {{"kind", "Pod"}, {"namespace", ns}, {"name", std::string("p-") + ns}}}});
  }
  PodService<V2> pods2(member_.Clients().core_client, workspaces_);
  PodService<V1> pods1(member_.Clients().core_client, workspaces_);
  VornService<V2> services2(member_.Clients().core_client, workspaces_);
  // Sorted because the order of a list is no part of what is tested here.
  auto names = [](const auto& resp) {
    std::vector<std::string> out;
    for (const auto& item : resp.items()) out.push_back(item.metadata().name());
    std::sort(out.begin(), out.end());
    return out;
  };

  // One name per version: the same RPC is known under a different full name in each, and the
  // authorization step is asked by that name.
  const std::string list_pods2 = CoreMethod<V2>("Pods/ListPods"), list_pods1 = CoreMethod<V1>("Pods/ListPods");
  const auto list2 = &PodService<V2>::ListPods;
  const auto list1 = &PodService<V1>::ListPods;
  api2::pod::ListPodsRequest req2;
  req2.set_cluster("edge-1");
  req2.set_workspaceid(2);
  qcore::ListPodsResponse resp;
  ASSERT_TRUE(Call(As("2"), list_pods2, pods2, list2, req2, resp).ok());
  EXPECT_EQ(names(resp), std::vector<std::string>{"p-apps"});
  // The request's workspace moves together with the caller's. Workspace 1 holds the cluster whole,
  // so the same request now shows both namespaces.
  req2.set_workspaceid(1);
  ASSERT_TRUE(Call(As("1"), list_pods2, pods2, list2, req2, resp).ok());
  EXPECT_EQ(names(resp), (std::vector<std::string>{"p-apps", "p-default"}));
  // A list of one namespace is that namespace's to read.
  req2.set_workspaceid(2);
  req2.set_namespace_("default");
  // Naming a namespace outside the grant gives an error, where the wide list above left its items
  // out without a word. An empty answer would hide the difference between no pods and no access.
  EXPECT_EQ(Call(As("2"), list_pods2, pods2, list2, req2, resp).message(),
            "cannot to access the default namespace in edge-1 clsuter");
  req2.set_workspaceid(1);
  ASSERT_TRUE(Call(As("1"), list_pods2, pods2, list2, req2, resp).ok());
  EXPECT_EQ(names(resp), std::vector<std::string>{"p-default"});

  // The unscoped request has no workspace to name, so what is shown follows from the workspaces
  // the caller is in, or from the platform role in the second call.
  qcore::ListPodsRequest req1;
  req1.set_cluster("edge-1");
  ASSERT_TRUE(Call(As("2"), list_pods1, pods1, list1, req1, resp).ok());
  EXPECT_EQ(names(resp), std::vector<std::string>{"p-apps"});
  ASSERT_TRUE(Call(As("", true), list_pods1, pods1, list1, req1, resp).ok());
  EXPECT_EQ(names(resp), (std::vector<std::string>{"p-apps", "p-default"}));

  const std::string list_wide = CoreMethod<V2>("Services/ListClusterServices");
  const auto wide2 = &VornService<V2>::ListClusterServices;
  api2::service::ListClusterServicesRequest wide;
  wide.set_cluster("edge-1");
  wide.set_workspaceid(2);
  qcore::ListClusterServicesResponse services;
  // Both seeded Services carry the edge label, so s-default is left out because of the grant and
  // not because of the selector.
  ASSERT_TRUE(Call(As("2"), list_wide, services2, wide2, wide, services).ok());
  EXPECT_EQ(names(services), std::vector<std::string>{"s-apps"});

  // A cluster held whole shows every namespace, whatever namespaces are
  // granted beside it, in both versions.
  workspaces_->Put(4, {{"cluster", "", "edge-1"}, {"cluster-namespace", "edge-1", "apps"}});
  wide.set_workspaceid(4);
  ASSERT_TRUE(Call(As("4"), list_wide, services2, wide2, wide, services).ok());
  EXPECT_EQ(names(services), (std::vector<std::string>{"s-apps", "s-default"}));
  req1.clear_namespace_();
  ASSERT_TRUE(Call(As("4"), list_pods1, pods1, list1, req1, resp).ok());
  EXPECT_EQ(names(resp), (std::vector<std::string>{"p-apps", "p-default"}));
  EventService<V1> events1(member_.Clients().core_client, workspaces_);
  const std::string list_events = CoreMethod<V1>("Events/ListEvents");
  qcore::ListEventsRequest events;
  events.set_cluster("edge-1");
  qcore::ListEventsResponse listed;
  ASSERT_TRUE(Call(As("2"), list_events, events1, &EventService<V1>::ListEvents, events, listed).ok());
  // An event is judged by the namespace of the object it is about, not by the one in its own
  // metadata, so the test reads the involved object's name.
  auto about = [](const qcore::ListEventsResponse& resp) {
    std::vector<std::string> out;
    for (const auto& e : resp.items()) out.push_back(e.involved_object().name());
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(about(listed), std::vector<std::string>{"p-apps"});
  ASSERT_TRUE(Call(As("4"), list_events, events1, &EventService<V1>::ListEvents, events, listed).ok());
  EXPECT_EQ(about(listed), (std::vector<std::string>{"p-apps", "p-default"}));
}

TEST_F(ClusterServicesTest, WideListsFollowEachGrantShapeAndFailWithTheWorkspaceSDK) {
  for (const char* ns : {"apps", "default"}) {
    Seed("pods", ns, {{"apiVersion", "v1"}, {"kind", "Pod"}, {"metadata", {{"name", std::string("p-") + ns}}}});
  }
  // A shared cluster is a different kind of grant from "cluster", yet it has to show every
  // namespace in the same way.
  workspaces_->Put(3, {{"shared-cluster", "", "edge-1"}});
  PodService<V1> pods1(member_.Clients().core_client, workspaces_);
  PodService<V2> pods2(member_.Clients().core_client, workspaces_);
  const std::vector<std::string> all = {"p-apps", "p-default"}, granted = {"p-apps"};
  // The first two cases have the same caller, in workspaces 1 and 2, and differ in the request's
  // workspace. The second must show p-apps alone, so the wider grant of workspace 1 does not leak
  // into a request made for workspace 2. In the last case the platform role outweighs the narrow
  // grant of the workspace named.
  struct Case {
    const char* name;
    std::string caller_workspaces;
    bool platform;
    int64_t workspace;  // of the scoped request
    std::vector<std::string> want;
  } cases[] = {
      {"held whole", "1,2", false, 1, all},
      {"namespaces granted", "1,2", false, 2, granted},
      {"shared cluster", "3", false, 3, all},
      {"platform role", "", true, 2, all},
  };
  auto names = [](const qcore::ListPodsResponse& resp) {
    std::vector<std::string> out;
    for (const auto& p : resp.items()) out.push_back(p.metadata().name());
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::string list_pods2 = CoreMethod<V2>("Pods/ListPods"), list_pods1 = CoreMethod<V1>("Pods/ListPods");
  const auto list2 = &PodService<V2>::ListPods;
  const auto list1 = &PodService<V1>::ListPods;
  for (const Case& c : cases) {
    api2::pod::ListPodsRequest req2;
    req2.set_cluster("edge-1");
    req2.set_workspaceid(c.workspace);
    qcore::ListPodsResponse resp;
    ASSERT_TRUE(Call(As(c.caller_workspaces, c.platform), list_pods2, pods2, list2, req2, resp).ok()) << c.name;
    EXPECT_EQ(names(resp), c.want) << c.name;
  }
  // Unscoped, the caller's workspaces count together.
  qcore::ListPodsRequest req1;
  req1.set_cluster("edge-1");
  qcore::ListPodsResponse resp;
  // Workspace 2 grants one namespace and workspace 3 the whole cluster; taken together they show
  // both pods.
  ASSERT_TRUE(Call(As("2,3"), list_pods1, pods1, list1, req1, resp).ok());
  EXPECT_EQ(names(resp), all);
  // A caller in no workspace holds no cluster to list.
  EXPECT_EQ(Call(As(""), list_pods1, pods1, list1, req1, resp).message(),
            "cannot to access the edge-1 cluster in 0 workspace");

  // From here on looking up workspace 2 fails. The list must fail with it, as Internal and not as
  // the Unavailable of the lookup, since without the grants there is no telling which items may be
  // shown.
  workspaces_->Fail(2, absl::UnavailableError("sdk down"));
  absl::Status st = Call(As("2"), list_pods1, pods1, list1, req1, resp);
  EXPECT_EQ(st.code(), absl::StatusCode::kInternal);
  EXPECT_TRUE(absl::StartsWith(st.message(), "failed to get user resources, err: ")) << st;
  api2::pod::ListPodsRequest req2;
  req2.set_cluster("edge-1");
  req2.set_workspaceid(2);
  EXPECT_EQ(Call(As("2"), list_pods2, pods2, list2, req2, resp).code(), absl::StatusCode::kInternal);
}

// A request of the version's messages in edge-1, workspace 2 (namespace
// "apps" alone) where the version names a workspace.
template <class Request>
Request InEdge1(const std::string& ns) {
  Request r;
  r.set_cluster("edge-1");
  r.set_namespace_(ns);
  // The requires checks are settled at compile time: list requests have no name and unscoped
  // requests no workspace, so one helper builds the requests of both versions.
  if constexpr (requires { r.set_name("x"); }) r.set_name("web");
  if constexpr (requires { r.set_workspaceid(2); }) r.set_workspaceid(2);
  return r;
}

TEST_F(ClusterServicesTest, ANamespaceTenantReachesNoOtherNamespaceInEitherVersion) {
  // A Service named web does exist in default. A call that slipped past the access check would
  // find it and return something other than the refusal expected below.
  SeedService("default", "web", {{"vorn.io/app", ""}});
  const std::string service = R"({"metadata":{"name":"web","namespace":"default"},"spec":{"ports":[{"port":80}]}})";
  // A lambda with a template parameter of its own, so the same set of calls is built for both
  // versions. The type cannot be deduced from arguments, which is why it is called below through
  // operator() with the version spelled out.
  auto outside = [&]<class M>() {
    PodService<M> pods(member_.Clients().core_client, workspaces_);
    EventService<M> events(member_.Clients().core_client, workspaces_);
    VornService<M> services(member_.Clients().core_client, workspaces_);
    CallContext& ctx = As("2");
    google::protobuf::Empty empty;
    qcore::Pod pod;
    qcore::ListPodsResponse pod_list;
    qcore::ListEventsResponse event_list;
    qcore::Service got;
    qcore::ListServicesResponse service_list;
    qcore::CreateServiceResponse created;
    qcore::UpdateServiceResponse updated;
    qcore::PatchServiceResponse patched;
    auto create = InEdge1<typename M::CreateServiceRequest>("default");
    create.set_data(service);
    // The request itself leaves the namespace empty here, so the refusal has to come from the
    // namespace written in the body.
    auto create_by_body = InEdge1<typename M::CreateServiceRequest>("");
    create_by_body.set_data(service);
    auto update = InEdge1<typename M::UpdateServiceRequest>("default");
    update.set_data(service);
    auto patch = InEdge1<typename M::PatchServiceRequest>("default");
    // The patch names no namespace in its body; the one in the request is what gets it refused.
    patch.set_data(R"({"metadata":{"labels":{"a":"b"}}})");
    auto call = [&](const char* method, auto& svc, auto handler, const auto& req, auto& resp) {
      return Call(ctx, CoreMethod<M>(method), svc, handler, req, resp);
    };
    using Pods = PodService<M>;
    using Services = VornService<M>;
    // The calls run while this list is built, and their statuses are compared afterwards, so one
    // unexpected result does not keep the others from being reported.
    return std::vector<std::pair<const char*, absl::Status>>{
        {"ListPods",
         call("Pods/ListPods", pods, &Pods::ListPods, InEdge1<typename M::ListPodsRequest>("default"), pod_list)},
        {"GetPod", call("Pods/GetPod", pods, &Pods::GetPod, InEdge1<typename M::GetPodRequest>("default"), pod)},
        {"DeletePod",
         call("Pods/DeletePod", pods, &Pods::DeletePod, InEdge1<typename M::DeletePodRequest>("default"), empty)},
        {"ListEvents", call("Events/ListEvents", events, &EventService<M>::ListEvents,
                            InEdge1<typename M::ListEventsRequest>("default"), event_list)},
        {"ListServices", call("Services/ListServices", services, &Services::ListServices,
                              InEdge1<typename M::ListServicesRequest>("default"), service_list)},
        {"GetService", call("Services/GetService", services, &Services::GetService,
                            InEdge1<typename M::GetServiceRequest>("default"), got)},
        {"CreateService", call("Services/CreateService", services, &Services::CreateService, create, created)},
        {"CreateService, namespace in the body",
         call("Services/CreateService", services, &Services::CreateService, create_by_body, created)},
        {"UpdateService", call("Services/UpdateService", services, &Services::UpdateService, update, updated)},
        {"PatchService", call("Services/PatchService", services, &Services::PatchService, patch, patched)},
        {"DeleteService", call("Services/DeleteService", services, &Services::DeleteService,
                               InEdge1<typename M::DeleteServiceRequest>("default"), empty)},
    };
  };
  for (const auto& [version, got] : {std::pair{"v1alpha1", outside.template operator()<V1>()},
                                     std::pair{"v1alpha2", outside.template operator()<V2>()}}) {
    for (const auto& [call, st] : got) {
      EXPECT_EQ(st.code(), absl::StatusCode::kPermissionDenied) << version << " " << call;
      EXPECT_EQ(st.message(), "cannot to access the default namespace in edge-1 clsuter") << version << " " << call;
    }
  }
  // Eleven calls in each of the two versions, and not one reached the container-management
  // service.
  EXPECT_TRUE(member_.Quarn().Journal().Calls().empty());

  // Its own namespace it reaches; the cluster's answer comes back.
  PodService<V2> pods(member_.Clients().core_client, workspaces_);
  // No pod is seeded in this test, so NotFound, as opposed to PermissionDenied, is the sign that
  // the request passed the access check and was sent on.
  qcore::Pod pod;
  EXPECT_EQ(Call(As("2"), CoreMethod<V2>("Pods/GetPod"), pods, &PodService<V2>::GetPod,
                 InEdge1<api2::pod::GetPodRequest>("apps"), pod)
                .code(),
            absl::StatusCode::kNotFound);
}

TEST_F(ClusterServicesTest, CloudShellsOpenOnlyWhereTheCallerReachesAndAreReadBeforeTheyAreAnswered) {
  VornCloudShellService svc(member_.Clients().cloud_shell_client, workspaces_);
  // The shell methods, called as the doors call them.
  auto create_shell = [&](CallContext& ctx, const cloudshell::CreateCloudShellRequest& req, auto& resp) {
    return Call(ctx, CoreMethod<V1>("CloudShell/CreateCloudShell"), svc, &VornCloudShellService::CreateCloudShell, req,
                resp);
  };
  auto get_shell = [&](CallContext& ctx, const cloudshell::GetCloudShellRequest& req, auto& resp) {
    return Call(ctx, CoreMethod<V1>("CloudShell/GetCloudShell"), svc, &VornCloudShellService::GetCloudShell, req, resp);
  };
  auto delete_shell = [&](CallContext& ctx, const cloudshell::DeleteCloudShellRequest& req, auto& resp) {
    return Call(ctx, CoreMethod<V1>("CloudShell/DeleteCloudShell"), svc, &VornCloudShellService::DeleteCloudShell, req,
                resp);
  };
  // Sets the place in the request and leaves the shell object without one. The name returned
  // beside the status is how later steps find the shell again; it is empty when the call was
  // refused.
  auto open = [&](CallContext& ctx, cloudshell::CloudShellType type, const std::string& cluster,
                  const std::string& ns) {
    cloudshell::CreateCloudShellRequest req;
    req.set_type(type);
    req.set_cluster(cluster);
    req.set_namespace_(ns);
    req.set_pod_name("web");
    cloudshell::CloudShell shell;
    absl::Status st = create_shell(ctx, req, shell);
    return std::pair{st, shell.metadata().name()};
  };
  // The kind of shell makes no difference to the access question, so each of these four must be
  // refused alike.
  for (auto type : {cloudshell::exec, cloudshell::bash, cloudshell::download, cloudshell::logs}) {
    absl::Status st = open(As("1"), type, "edge-2", "default").first;
    EXPECT_EQ(st.code(), absl::StatusCode::kPermissionDenied) << type;
    EXPECT_EQ(st.message(), "cannot to access the edge-2 cluster in 0 workspace") << type;
  }
  EXPECT_EQ(open(As("2"), cloudshell::exec, "edge-1", "default").first.message(),
            "cannot to access the default namespace in edge-1 clsuter");
  // The shell object's own namespace counts too.
  cloudshell::CreateCloudShellRequest sneaky;
  sneaky.set_type(cloudshell::exec);
  sneaky.set_cluster("edge-1");
  sneaky.set_namespace_("apps");
  // The request's own place, edge-1 and apps, is within reach of workspace 2. The refusal can
  // therefore come just from the namespace in the object's metadata.
  sneaky.mutable_data()->mutable_metadata()->set_namespace_("default");
  cloudshell::CloudShell unused;
  EXPECT_EQ(create_shell(As("2"), sneaky, unused).message(),
            "cannot to access the default namespace in edge-1 clsuter");
  // So does a cluster it names other than the request's.
  sneaky.mutable_data()->mutable_metadata()->set_cluster("edge-2");
  // Back to a namespace the caller is granted, so that the cluster is the one thing left to
  // refuse.
  sneaky.mutable_data()->mutable_metadata()->set_namespace_("apps");
  EXPECT_EQ(create_shell(As("2"), sneaky, unused).message(), "cannot to access the edge-2 cluster in 0 workspace");
  // The shell is made where the request says: its object's names never
  // stand in for the request's. A request naming no namespace opens a shell
  // across the cluster; one naming no cluster, a shell in none.
  struct Placed {
    // Where the request is placed; an empty text leaves that part out. The expected message has
    // two spaces in a row when the cluster is empty, because the name is put between them as it
    // is.
    std::string cluster, ns;
    std::string text;
  };
  for (const Placed& p : std::vector<Placed>{
           {"edge-1", "", "cannot to access the edge-1 cluster in 0 workspace"},
           {"", "apps", "cannot to access the  cluster in 0 workspace"},
           {"", "", "cannot to access the  cluster in 0 workspace"},
       }) {
    for (auto type : {cloudshell::exec, cloudshell::bash, cloudshell::logs}) {
      cloudshell::CreateCloudShellRequest placed;
      placed.set_type(type);
      placed.set_cluster(p.cluster);
      placed.set_namespace_(p.ns);
      // The object names the one place workspace 2 does reach. If its values were used to fill the
      // gaps in the request, all three of these requests would be let through.
      placed.mutable_data()->mutable_metadata()->set_cluster("edge-1");
      placed.mutable_data()->mutable_metadata()->set_namespace_("apps");
      const absl::Status st = create_shell(As("2"), placed, unused);
      EXPECT_EQ(st.code(), absl::StatusCode::kPermissionDenied) << type << " " << p.cluster << "/" << p.ns;
      EXPECT_EQ(st.message(), p.text) << type << " " << p.cluster << "/" << p.ns;
    }
  }
  // A shell naming no cluster, with or without a namespace, is in a cluster
  // nobody's workspace holds.
  for (auto type : {cloudshell::exec, cloudshell::bash, cloudshell::logs, cloudshell::CloudShellType(0)}) {
    // Here the object names no place either, unlike in the loop above, so there is no cluster to
    // be found anywhere in the request.
    for (const std::string ns : {"", "apps"}) {
      const absl::Status st = open(As("2"), type, "", ns).first;
      EXPECT_EQ(st.code(), absl::StatusCode::kPermissionDenied) << type << " " << ns;
      EXPECT_EQ(st.message(), "cannot to access the  cluster in 0 workspace") << type << " " << ns;
    }
  }
  // Everything up to this point was refused without a single call to the container-management
  // service.
  EXPECT_TRUE(member_.Quarn().Journal().Calls().empty());
  // A platform role opens one, as the container-management service allows.
  auto [unplaced, unplaced_name] = open(As("", true), cloudshell::bash, "", "");
  ASSERT_TRUE(unplaced.ok()) << unplaced;
  // The journal is emptied so that this shell does not mix with the calls recorded next. The shell
  // itself stays, and its name is used again at the end of the test.
  member_.Quarn().Journal().Clear();

  // Opened by workspace 1 in default, where workspace 2 has no grant; the following steps try to
  // reach it as workspace 2.
  auto [opened, in_default] = open(As("1"), cloudshell::exec, "edge-1", "default");
  ASSERT_TRUE(opened.ok()) << opened;
  ASSERT_TRUE(open(As("2"), cloudshell::logs, "edge-1", "apps").first.ok());

  // A shell in a namespace the caller does not reach is neither shown nor
  // closed.
  cloudshell::GetCloudShellRequest get;
  // A read carries a name and no place, so the authorization step has nothing to compare. The
  // service has to fetch the shell first and check the cluster and namespace stored in it.
  get.set_name(in_default);
  cloudshell::CloudShell shell;
  absl::Status st = get_shell(As("2"), get, shell);
  EXPECT_EQ(st.message(), "cannot to access the default namespace in edge-1 clsuter");
  // The fetched shell is held in a local variable and moved into the answer after the check has
  // passed, so a refused caller gets no part of it.
  EXPECT_TRUE(shell.metadata().name().empty());
  cloudshell::DeleteCloudShellRequest del;
  del.set_name(in_default);
  del.set_cluster("edge-1");
  google::protobuf::Empty empty;
  st = delete_shell(As("2"), del, empty);
  EXPECT_EQ(st.message(), "cannot to access the default namespace in edge-1 clsuter");
  // The refused delete did fetch the shell to learn its namespace, but the delete itself was not
  // sent.
  EXPECT_EQ(member_.CallCount("CloudShell/DeleteCloudShell"), 0u);
  // A cluster named in the query is checked before the shell is read.
  del.set_cluster("edge-2");
  // Earlier steps have already read shells, so the count is compared with its value at this moment
  // and not with zero.
  const size_t reads = member_.CallCount("CloudShell/GetCloudShell");
  EXPECT_EQ(delete_shell(As("1"), del, empty).message(), "cannot to access the edge-2 cluster in 0 workspace");
  EXPECT_EQ(member_.CallCount("CloudShell/GetCloudShell"), reads);

  ASSERT_TRUE(get_shell(As("1"), get, shell).ok());
  EXPECT_EQ(shell.metadata().namespace_(), "default");
  del.set_cluster("edge-1");
  ASSERT_TRUE(delete_shell(As("1"), del, empty).ok());
  // NotFound for the caller who could read the shell a moment ago confirms that it is really gone.
  EXPECT_EQ(get_shell(As("1"), get, shell).code(), absl::StatusCode::kNotFound);

  // A stored shell in no cluster is shown and closed to a platform role only.
  get.set_name(unplaced_name);
  del.set_name(unplaced_name);
  // With the cluster cleared, the query gives the authorization step nothing to refuse. What
  // decides is the empty cluster of the stored shell.
  del.clear_cluster();
  for (const std::string ws : {"1", "2"}) {
    EXPECT_EQ(get_shell(As(ws), get, shell).message(), "cannot to access the  cluster in 0 workspace") << ws;
    EXPECT_EQ(delete_shell(As(ws), del, empty).message(), "cannot to access the  cluster in 0 workspace") << ws;
  }
  // The one delete counted is that of the shell in default. The four refused attempts of the loop,
  // two reads and two deletes, added none.
  EXPECT_EQ(member_.CallCount("CloudShell/DeleteCloudShell"), 1u);
  ASSERT_TRUE(get_shell(As("", true), get, shell).ok());
  ASSERT_TRUE(delete_shell(As("", true), del, empty).ok());
}

// The step asks nothing of a request that names no cluster: each namespace
// it names must be in a cluster the caller holds, and its grants must load.
TEST_F(ClusterServicesTest, ARequestNamingNoClusterNeedsItsNamespacesHeldInSomeCluster) {
  // One service from the unscoped version and two from the scoped one, to show that the rule holds
  // across both and is not tied to one kind of request.
  PodService<V1> pods(member_.Clients().core_client, workspaces_);
  VornService<V2> services(member_.Clients().core_client, workspaces_);
  MetricService<V2> metrics(member_.Clients().veyra_client, workspaces_);
  auto get_pod = [&](CallContext& ctx, const std::string& ns) {
    qcore::GetPodRequest req;
    req.set_namespace_(ns);
    req.set_name("web");
    qcore::Pod pod;
    return Call(ctx, CoreMethod<V1>("Pods/GetPod"), pods, &PodService<V1>::GetPod, req, pod);
  };
  auto list_services = [&](CallContext& ctx, const std::string& ns) {
    api2::service::ListServicesRequest req;
    req.set_namespace_(ns);
    req.set_workspaceid(2);
    qcore::ListServicesResponse listed;
    return Call(ctx, CoreMethod<V2>("Services/ListServices"), services, &VornService<V2>::ListServices, req, listed);
  };
  auto create_service = [&](CallContext& ctx, const std::string& ns) {
    api2::service::CreateServiceRequest req;
    req.set_workspaceid(2);
    // The namespace is written into the body alone; the request's own namespace and cluster stay
    // unset. With an empty argument the body carries an empty text, which counts as naming none.
    req.set_data(R"({"metadata":{"name":"web","namespace":")" + ns + R"("}})");
    qcore::CreateServiceResponse created;
    return Call(ctx, CoreMethod<V2>("Services/CreateService"), services, &VornService<V2>::CreateService, req,
                created);
  };
  auto query = [&](CallContext& ctx, const std::string& ns) {
    api2::extends::PublicMetricRangeRequest req;
    req.set_namespace_(ns);
    req.set_workspaceid(2);
    veyra::MetricRangeResponse resp;
    return Call(ctx, CoreMethod<V2>("Metrics/QueryPublicRangeUsages"), metrics,
                &MetricService<V2>::QueryPublicRangeUsages, req, resp);
  };
  // The lambdas have different types, so they are stored as std::function to run through one loop.
  for (const auto& [name, call] :
       std::vector<std::pair<const char*, std::function<absl::Status(CallContext&, const std::string&)>>>{
           {"GetPod", get_pod},
           {"ListServices", list_services},
           {"CreateService, namespace in the body", create_service},
           {"QueryPublicRangeUsages", query}}) {
    absl::Status st = call(As("2"), "default");
    EXPECT_EQ(st.code(), absl::StatusCode::kPermissionDenied) << name;
    // With no cluster in the request the text cannot name one and speaks of the visible clusters
    // as a whole.
    EXPECT_EQ(st.message(), "cannot to access the default namespace in any visible clsuters") << name;
    // For the granted namespace the test asks just that access is not refused. What the remote
    // service makes of a request without a cluster is not its subject.
    EXPECT_NE(call(As("2"), "apps").code(), absl::StatusCode::kPermissionDenied) << name;
    // Even with no namespace to compare, the grants are loaded, so a failing lookup must surface
    // as Internal instead of letting the request pass.
    workspaces_->Fail(2, absl::UnavailableError("sdk down"));
    EXPECT_EQ(call(As("2"), "").code(), absl::StatusCode::kInternal) << name;
    // Puts the lookup back in order, because the next entry of the loop begins with calls that
    // need the grants of workspace 2.
    workspaces_->Fail(2, absl::OkStatus());
  }
}

TEST_F(ClusterServicesTest, WorkspaceScopedRequestsAreRebuiltByFieldAndEnumNumber) {
  EventService<V2> events(member_.Clients().core_client, workspaces_);
  api2::event::ListEventsRequest req;
  req.set_cluster("edge-1");
  req.set_namespace_("apps");
  req.set_workspaceid(1);
  req.set_kind_name("web");
  // The request is built with the scoped version's own enum, a different type from the one the
  // remote service uses. Just the number crosses over, so Warning has to arrive as 2, and
  // renumbering either enum would break this.
  req.add_type(api2::event::Warning);
  qcore::ListEventsResponse resp;
  // Called on the service directly, without the authorization step, because this test is about
  // what is sent and not about access.
  ASSERT_TRUE(events.ListEvents(As("1"), req, resp).ok());
  auto sent = Sent<qcore::ListEventsRequest>("Core/ListEvents");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].cluster(), "edge-1");
  EXPECT_EQ(sent[0].namespace_(), "apps");
  EXPECT_EQ(sent[0].kind_name(), "web");
  ASSERT_EQ(sent[0].type_size(), 1);
  EXPECT_EQ(sent[0].type(0), 2);
}

TEST_F(ClusterServicesTest, HelmRepositoriesComeAsOneWholePage) {
  AddonService<V2> svc(member_.Clients().addon_client, workspaces_);
  api2::extends::ListHelmReposRequest req;
  req.set_cluster("edge-1");
  req.set_workspaceid(1);
  // The caller asks for page 2 of 10, and both values must be replaced on the way out. The fuzzy
  // name set next to them must survive, which shows that the paging alone is overridden.
  req.set_page(2);
  req.set_page_size(10);
  req.set_fuzzy_name("add");
  addon::ListHelmReposResponse resp;
  ASSERT_TRUE(svc.ListHelmRepos(As("1"), req, resp).ok());
  auto sent = Sent<addon::ListHelmReposRequest>("Addon/ListHelmRepos");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].page(), -1);
  EXPECT_EQ(sent[0].page_size(), 2147483647);
  EXPECT_EQ(sent[0].fuzzy_name(), "add");
  ASSERT_EQ(resp.items_size(), 1);
}

TEST_F(ClusterServicesTest, MetricFailuresKeepTheirCodeBehindTheirOwnWords) {
  MetricService<V2> svc(member_.Clients().veyra_client, workspaces_);
  auto query = [&](CallContext& ctx, const api2::extends::PublicMetricRangeRequest& req,
                   veyra::MetricRangeResponse& resp) {
    return Call(ctx, CoreMethod<V2>("Metrics/QueryPublicRangeUsages"), svc, &MetricService<V2>::QueryPublicRangeUsages,
                req, resp);
  };
  api2::extends::PublicMetricRangeRequest req;
  req.set_cluster("edge-1");
  req.set_namespace_("not-granted");  // reached: the cluster is held whole
  req.set_workspaceid(1);
  // These values sit in a nested message, so they show that the rebuild goes below the top level.
  // The fraction in 1.5 would reveal a detour through a whole number.
  req.mutable_param()->set_start(10);
  req.mutable_param()->set_step(1.5);
  veyra::MetricRangeResponse resp;
  ASSERT_TRUE(query(As("1"), req, resp).ok());
  auto sent = Sent<veyra::PublicMetricRangeRequest>("veyra/QueryPublicRangeUsage");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].param().start(), 10);
  EXPECT_EQ(sent[0].param().step(), 1.5);

  // The same request succeeded a moment ago, so the failure below comes from this injected answer
  // and from nothing in the request.
  member_.Quarn().Journal().Inject(
      {.method = "veyra/QueryPublicRangeUsage", .code = grpc::StatusCode::UNAVAILABLE, .message = "veyra down"});
  absl::Status st = query(As("1"), req, resp);
  EXPECT_EQ(st.code(), absl::StatusCode::kUnavailable);
  EXPECT_EQ(st.message(), "get publicMetrics failed: rpc error: code = Unavailable desc = veyra down");
  // A refusal of the access check is not wrapped.
  req.set_workspaceid(3);
  // Workspace 3 holds edge-1 in another test, but gtest gives each test a fixture of its own, and
  // here it has no grant for that cluster.
  st = query(As("3"), req, resp);
  EXPECT_EQ(st.message(), "cannot to access the edge-1 cluster in 3 workspace");
  req.set_workspaceid(2);
  st = query(As("2"), req, resp);
  // The namespace that passed for workspace 1, which holds the cluster whole, is refused for
  // workspace 2, which is granted apps alone.
  EXPECT_EQ(st.message(), "cannot to access the not-granted namespace in edge-1 clsuter");
}

TEST_F(ClusterServicesTest, CloudShellsGoOutWithTheCallersTokenAlone) {
  VornCloudShellService svc(member_.Clients().cloud_shell_client, workspaces_);
  // The shell methods, called as the doors call them.
  auto create_shell = [&](CallContext& ctx, const cloudshell::CreateCloudShellRequest& req, auto& resp) {
    return Call(ctx, CoreMethod<V1>("CloudShell/CreateCloudShell"), svc, &VornCloudShellService::CreateCloudShell, req,
                resp);
  };
  auto get_shell = [&](CallContext& ctx, const cloudshell::GetCloudShellRequest& req, auto& resp) {
    return Call(ctx, CoreMethod<V1>("CloudShell/GetCloudShell"), svc, &VornCloudShellService::GetCloudShell, req, resp);
  };
  auto ctx = CallerIn("1");
  // A second metadata entry on the incoming call, there to prove that metadata is not passed on
  // wholesale.
  ctx.metadata.Add("x-extra", "not forwarded");
  cloudshell::CreateCloudShellRequest create;
  create.set_type(cloudshell::bash);
  // No namespace is set, so this asks for a shell across the cluster, which workspace 1 may open
  // because it holds edge-1 whole.
  create.set_cluster("edge-1");
  cloudshell::CloudShell shell;
  ASSERT_TRUE(create_shell(ctx, create, shell).ok());
  cloudshell::GetCloudShellRequest get;
  get.set_name(shell.metadata().name());
  // Without a token the shell is read all the same (and then refused: the
  // anonymous caller reaches no cluster).
  CallContext anonymous;
  EXPECT_EQ(get_shell(anonymous, get, shell).code(), absl::StatusCode::kPermissionDenied);

  auto calls = member_.Quarn().Journal().Calls();
  // The create and the refused read. The read is counted although the caller got nothing, because
  // the shell must be fetched before its place can be checked.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Value("authorization"), "Bearer caller-token");
  // An entry that was not sent has no value at all. The next check expects an empty text instead,
  // meaning that the anonymous call did send its authorization entry, with nothing in it.
  EXPECT_FALSE(calls[0].Value("x-extra").has_value());
  EXPECT_EQ(calls[1].Value("authorization"), "");
}

TEST_F(ClusterServicesTest, DeletesRefuseAnEmptyNameBeforeAnyCall) {
  VornService<V1> services(member_.Clients().core_client, workspaces_);
  PodService<V2> pods(member_.Clients().core_client, workspaces_);
  VornCloudShellService shells(member_.Clients().cloud_shell_client, workspaces_);
  google::protobuf::Empty empty;
  // The three requests name places their callers may reach and differ from valid ones in the unset
  // name alone, so the access check cannot be what stops them.
  qcore::DeleteServiceRequest service;
  service.set_cluster("edge-1");
  service.set_namespace_("default");
  api2::pod::DeletePodRequest pod;
  pod.set_cluster("edge-1");
  pod.set_namespace_("default");
  pod.set_workspaceid(1);
  cloudshell::DeleteCloudShellRequest shell;
  shell.set_cluster("edge-1");
  // The statuses are the results of calls made while the array is built; the loop afterwards does
  // nothing but compare them.
  struct Case {
    absl::Status got;
    const char* want;
  } cases[] = {
      {Call(As("", true), CoreMethod<V1>("Services/DeleteService"), services, &VornService<V1>::DeleteService, service,
            empty),
       "service name invalid"},
      {Call(As("1"), CoreMethod<V2>("Pods/DeletePod"), pods, &PodService<V2>::DeletePod, pod, empty),
       "pod name invalid"},
      {Call(As("1"), CoreMethod<V1>("CloudShell/DeleteCloudShell"), shells, &VornCloudShellService::DeleteCloudShell,
            shell, empty),
       "cloudshell name invalid"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.code(), absl::StatusCode::kInvalidArgument) << c.want;
    EXPECT_EQ(c.got.message(), c.want);
  }
  EXPECT_TRUE(member_.Quarn().Journal().Calls().empty());
}

// A member cluster whose pod and service lists hold one object that does
// not decode (its name sent as a number).
class OneObjectDoesNotDecode final : public ::quarn::io::api::v1alpha1::CoreClientUnimplemented {
 public:
  // Set by the test before the lists of a case are called and read anew on each of them, so one
  // client serves every case.
  std::string broken_in;  // its namespace

  // The request is ignored: the same three objects come back whatever was asked. They are handed
  // over as bytes through the call, not written into the response, so the code under test can
  // leave items out before it parses the rest.
  absl::Status ListPods(utils::grpc::ClientCall* call, const qcore::ListPodsRequest&,
                        qcore::ListPodsResponse* resp) override {
    return integration::quarn::testing::AnswerBytes(call, List<qcore::ListPodsResponse>(), resp);
  }
  // The same three objects in the other response type, so the rule is tested for a second list as
  // well.
  absl::Status ListClusterServices(utils::grpc::ClientCall* call, const qcore::ListClusterServicesRequest&,
                                   qcore::ListClusterServicesResponse* resp) override {
    return integration::quarn::testing::AnswerBytes(call, List<qcore::ListClusterServicesResponse>(), resp);
  }

 private:
  template <class Response>
  std::string List() const {
    Response list;
    // c_str() gives the third pair the same type as the first two, as a braced list in a loop
    // needs elements of one type.
    for (const auto& [ns, name] : {std::pair{"apps", "a"}, std::pair{"default", "d"}, std::pair{broken_in.c_str(), "bad"}}) {
      auto* meta = list.add_items()->mutable_metadata();
      meta->set_namespace_(ns);
      meta->set_name(name);
      if (std::string(name) == "bad") {
        // The name is cleared first so that the number 7 is all that the bytes carry under field
        // 1, where the text of the name belongs. An unknown field is written out as it stands,
        // which lets the test produce bytes that the setters would not.
        meta->clear_name();
        meta->GetReflection()->MutableUnknownFields(meta)->AddVarint(1, 7);
      }
    }
    // Counts all three objects. The total has to stay 3 even in an answer narrowed to one item.
    list.mutable_pagination()->set_total(3);
    return list.SerializeAsString();
  }
};

// Callers holding the cluster whole, granted one namespace of it, and an
// administrator, against a list holding one object that does not decode,
// inside and outside that namespace: only those who may see it fail, and
// quarn's paging stays as it came.
TEST(NarrowedListTest, AnObjectThatDoesNotDecodeFailsOnlyTheListsOfCallersWhoMaySeeIt) {
  auto quarn = std::make_shared<OneObjectDoesNotDecode>();
  auto workspaces = std::make_shared<integration::userresources::testing::FakeVisibleResources>();
  // One grant for the whole cluster and one for apps alone, which makes the place of the broken
  // object matter for the second workspace and not for the first.
  workspaces->Put(1, {{"cluster", "", "edge-1"}});
  workspaces->Put(2, {{"cluster-namespace", "edge-1", "apps"}});
  struct Who {
    const char* name;
    std::string workspace_ids;
    bool admin;
  };
  const Who whole{"whole", "1", false}, tenant{"namespace tenant", "2", false}, admin{"administrator", "", true};
  // With the broken object in default, the tenant of apps gets "a" because the other two items are
  // dropped unparsed. With it in apps the same tenant fails, since the object is one it may see.
  // The other two callers see both namespaces and fail in either place.
  struct Case {
    const char* broken_in;
    Who who;
    std::vector<std::string> shown;  // empty: the list fails
  } cases[] = {
      {"default", whole, {}}, {"default", tenant, {"a"}}, {"default", admin, {}},
      {"apps", whole, {}},    {"apps", tenant, {}},       {"apps", admin, {}},
  };
  for (const Case& c : cases) {
    quarn->broken_in = c.broken_in;
    auto check = [&](const std::string& list, absl::Status st, const auto& resp) {
      // The four lists of a case share these checks, so the trace names the list, the broken
      // namespace and the caller when one of them fails.
      SCOPED_TRACE(list + ", broken in " + c.broken_in + ", " + c.who.name);
      if (c.shown.empty()) {
        EXPECT_EQ(st.code(), absl::StatusCode::kInternal) << st;
        // The text shows that the list failed on parsing the answer, and not for some other reason
        // that also ends in Internal.
        EXPECT_TRUE(absl::StrContains(st.message(), "proto: cannot parse invalid wire-format data")) << st;
        return;
      }
      ASSERT_TRUE(st.ok()) << st;
      std::vector<std::string> names;
      for (const auto& item : resp.items()) names.push_back(item.metadata().name());
      EXPECT_EQ(names, c.shown);
      // The narrowed answer holds one item while the total still says 3, the count sent by the
      // remote service.
      EXPECT_EQ(resp.pagination().total(), 3);
    };
    // Runs the pod list and the wide service list for one version. Neither request sets a
    // workspace, even in the version that has the field, so what is shown follows from the
    // caller's own workspaces or the administrator's role.
    auto each_version = [&]<class M>() {
      auto ctx = domainobj::keys::testing::ResolvedCall("Bearer caller-token", c.who.workspace_ids, false, c.who.admin);
      PodService<M> pods(quarn, workspaces);
      typename M::ListPodsRequest pod_list;
      pod_list.set_cluster("edge-1");
      qcore::ListPodsResponse listed_pods;
      absl::Status st = testing::Stepped(ctx, *workspaces, CoreMethod<M>("Pods/ListPods"), pods, &PodService<M>::ListPods,
                                         pod_list, listed_pods);
      check(CoreMethod<M>("Pods/ListPods"), st, listed_pods);
      VornService<M> services(quarn, workspaces);
      typename M::ListClusterServicesRequest service_list;
      service_list.set_cluster("edge-1");
      qcore::ListClusterServicesResponse listed_services;
      st = testing::Stepped(ctx, *workspaces, CoreMethod<M>("Services/ListClusterServices"), services,
                            &VornService<M>::ListClusterServices, service_list, listed_services);
      check(CoreMethod<M>("Services/ListClusterServices"), st, listed_services);
    };
    // The version is no argument that could be deduced, so the template operator is named
    // outright.
    each_version.template operator()<V1>();
    each_version.template operator()<V2>();
  }
}

}  // namespace
}  // namespace vorn::portune::biz::clusterresource
