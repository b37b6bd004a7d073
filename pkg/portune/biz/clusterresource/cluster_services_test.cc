// The cluster-resource services of both versions over the sandbox
// container-management service and a member cluster on loopback.
#include <gtest/gtest.h>


#include "absl/strings/match.h"
#include "core/v1alpha2/event/event.pb.h"
#include "core/v1alpha2/extends/extends.pb.h"
#include "core/v1alpha2/pod/pod.pb.h"
#include "core/v1alpha2/service/service.pb.h"
#include "pkg/portune/biz/clusterresource/testing/member_fixture.h"
#include "pkg/portune/service/core/v1alpha1/resources/resource_messages.h"
#include "pkg/portune/service/core/v1alpha2/resources/resource_messages.h"

namespace vorn::portune::biz::clusterresource {
namespace {

using kube::Json;
namespace api2 = ::vorn::io::api::core::v1alpha2;

using V1 = service::core::v1alpha1::ResourceMessages;
using V2 = service::core::v1alpha2::ResourceMessages;

class ClusterServicesTest : public testing::MemberClusterTest {
 protected:
  void Seed(const std::string& resource, const std::string& ns, Json object) {
    auto type = member_.Member().Find("", "v1", resource);
    ASSERT_TRUE(type.has_value()) << resource;
    member_.Member().Create(*type, ns, std::move(object));
  }
  void SeedService(const std::string& ns, const std::string& name, Json labels) {
    Seed("services", ns,
         {{"apiVersion", "v1"}, {"kind", "Service"},
          {"metadata", {{"name", name}, {"namespace", ns}, {"labels", std::move(labels)}}},
          {"spec", {{"ports", Json::array({{{"port", 80}}})}}}});
  }
  template <class Request>
  std::vector<Request> Sent(const std::string& method) {
    return member_.Requests<Request>(method);
  }

};

TEST_F(ClusterServicesTest, ServiceListsShowOnlyEdgeServicesAndTurnFailuresInternal) {
  SeedService("default", "edge-web", {{"vorn.io/app", ""}, {"tier", "web"}});
  SeedService("default", "plain", {{"tier", "web"}});
  VornService<V1> svc(member_.Clients().core_client, Access(false));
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
  auto sent = Sent<qcore::ListServicesRequest>("Core/ListServices");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].label_selector(), "vorn.io/app=");
  EXPECT_EQ(sent[1].label_selector(), "tier=web,vorn.io/app=");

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
  EXPECT_EQ(st.message(), "rpc error: code = NotFound desc = gone");
  qcore::GetServiceRequest get;
  get.set_cluster("edge-1");
  get.set_namespace_("default");
  get.set_name("missing");
  qcore::Service one;
  EXPECT_EQ(svc.GetService(ctx, get, one).code(), absl::StatusCode::kNotFound);
}

TEST_F(ClusterServicesTest, CreatedServicesAreEdgeServices) {
  VornService<V2> svc(member_.Clients().core_client, Access(true));
  auto ctx = CallerIn("1");
  api2::service::CreateServiceRequest req;
  req.set_cluster("edge-1");
  req.set_namespace_("default");
  req.set_workspaceid(1);
  req.set_data("not json");
  qcore::CreateServiceResponse resp;
  EXPECT_EQ(svc.CreateService(ctx, req, resp).code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(member_.CallCount("Core/CreateService"), 0u);

  req.set_data(R"({"metadata":{"name":"web","labels":{"vorn.io/app":"web","tier":"front"},
                   "managedFields":[{"manager":"x"}]},"spec":{"ports":[{"port":80}]}})");
  ASSERT_TRUE(svc.CreateService(ctx, req, resp).ok());
  auto sent = Sent<qcore::CreateServiceRequest>("Core/CreateService");
  ASSERT_EQ(sent.size(), 1u);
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
  ASSERT_TRUE(svc.ListServices(ctx, list, listed).ok());
  ASSERT_EQ(listed.items_size(), 1);
  list.set_cluster("edge-2");
  absl::Status st = svc.ListServices(ctx, list, listed);
  EXPECT_EQ(st.code(), absl::StatusCode::kPermissionDenied);
  EXPECT_EQ(st.message(), "cannot to access the edge-2 cluster in 1 workspace");
  EXPECT_EQ(member_.CallCount("Core/ListServices"), 1u);
}

TEST_F(ClusterServicesTest, WideListsShowACallerGrantedOneNamespaceOnlyThatNamespace) {
  for (const char* ns : {"apps", "default"}) {
    Seed("pods", ns, {{"apiVersion", "v1"}, {"kind", "Pod"}, {"metadata", {{"name", std::string("p-") + ns}}}});
    SeedService(ns, std::string("s-") + ns, {{"vorn.io/app", ""}});
  }
  PodService<V2> pods2(member_.Clients().core_client, Access(true));
  PodService<V1> pods1(member_.Clients().core_client, Access(false));
  VornService<V2> services2(member_.Clients().core_client, Access(true));
  auto names = [](const auto& resp) {
    std::vector<std::string> out;
    for (const auto& item : resp.items()) out.push_back(item.metadata().name());
    std::sort(out.begin(), out.end());
    return out;
  };

  api2::pod::ListPodsRequest req2;
  req2.set_cluster("edge-1");
  req2.set_workspaceid(2);
  qcore::ListPodsResponse resp;
  ASSERT_TRUE(pods2.ListPods(As("2"), req2, resp).ok());
  EXPECT_EQ(names(resp), std::vector<std::string>{"p-apps"});
  req2.set_workspaceid(1);
  ASSERT_TRUE(pods2.ListPods(As("1"), req2, resp).ok());
  EXPECT_EQ(names(resp), (std::vector<std::string>{"p-apps", "p-default"}));
  // Listing one namespace is not narrowed: only the cluster is checked.
  req2.set_workspaceid(2);
  req2.set_namespace_("default");
  ASSERT_TRUE(pods2.ListPods(As("2"), req2, resp).ok());
  EXPECT_EQ(names(resp), std::vector<std::string>{"p-default"});

  qcore::ListPodsRequest req1;
  req1.set_cluster("edge-1");
  ASSERT_TRUE(pods1.ListPods(As("2"), req1, resp).ok());
  EXPECT_EQ(names(resp), std::vector<std::string>{"p-apps"});
  ASSERT_TRUE(pods1.ListPods(As("", true), req1, resp).ok());
  EXPECT_EQ(names(resp), (std::vector<std::string>{"p-apps", "p-default"}));

  api2::service::ListClusterServicesRequest wide;
  wide.set_cluster("edge-1");
  wide.set_workspaceid(2);
  qcore::ListClusterServicesResponse services;
  ASSERT_TRUE(services2.ListClusterServices(As("2"), wide, services).ok());
  EXPECT_EQ(names(services), std::vector<std::string>{"s-apps"});
}

TEST_F(ClusterServicesTest, WorkspaceScopedRequestsAreRebuiltByFieldAndEnumNumber) {
  EventService<V2> events(member_.Clients().core_client, Access(true));
  api2::event::ListEventsRequest req;
  req.set_cluster("edge-1");
  req.set_namespace_("apps");
  req.set_workspaceid(1);
  req.set_kind_name("web");
  req.add_type(api2::event::Warning);
  qcore::ListEventsResponse resp;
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
  AddonService<V2> svc(member_.Clients().addon_client, Access(true));
  api2::extends::ListHelmReposRequest req;
  req.set_cluster("edge-1");
  req.set_workspaceid(1);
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
  MetricService<V2> svc(member_.Clients().veyra_client, Access(true));
  api2::extends::PublicMetricRangeRequest req;
  req.set_cluster("edge-1");
  req.set_namespace_("not-granted");  // only the cluster is checked
  req.set_workspaceid(1);
  req.mutable_param()->set_start(10);
  req.mutable_param()->set_step(1.5);
  veyra::MetricRangeResponse resp;
  ASSERT_TRUE(svc.QueryPublicRangeUsages(As("1"), req, resp).ok());
  auto sent = Sent<veyra::PublicMetricRangeRequest>("veyra/QueryPublicRangeUsage");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].param().start(), 10);
  EXPECT_EQ(sent[0].param().step(), 1.5);

  member_.Quarn().Journal().Inject(
      {.method = "veyra/QueryPublicRangeUsage", .code = grpc::StatusCode::UNAVAILABLE, .message = "veyra down"});
  absl::Status st = svc.QueryPublicRangeUsages(As("1"), req, resp);
  EXPECT_EQ(st.code(), absl::StatusCode::kUnavailable);
  EXPECT_EQ(st.message(), "get publicMetrics failed: rpc error: code = Unavailable desc = veyra down");
  // A refusal of the access check is not wrapped.
  req.set_workspaceid(3);
  st = svc.QueryPublicRangeUsages(As("3"), req, resp);
  EXPECT_EQ(st.message(), "cannot to access the edge-1 cluster in 3 workspace");
}

TEST_F(ClusterServicesTest, CloudShellsGoOutWithTheCallersTokenAlone) {
  VornCloudShellService svc(member_.Clients().cloud_shell_client);
  auto ctx = CallerIn("1");
  ctx.metadata.Add("x-extra", "not forwarded");
  cloudshell::CreateCloudShellRequest create;
  create.set_type(cloudshell::bash);
  create.set_cluster("edge-1");
  cloudshell::CloudShell shell;
  ASSERT_TRUE(svc.CreateCloudShell(ctx, create, shell).ok());
  cloudshell::GetCloudShellRequest get;
  get.set_name(shell.metadata().name());
  CallContext anonymous;
  ASSERT_TRUE(svc.GetCloudShell(anonymous, get, shell).ok());

  auto calls = member_.Quarn().Journal().Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Value("authorization"), "Bearer caller-token");
  EXPECT_FALSE(calls[0].Value("x-extra").has_value());
  EXPECT_EQ(calls[1].Value("authorization"), "");
}

TEST_F(ClusterServicesTest, DeletesRefuseAnEmptyNameBeforeAnyCall) {
  VornService<V1> services(member_.Clients().core_client, Access(false));
  PodService<V2> pods(member_.Clients().core_client, Access(true));
  VornCloudShellService shells(member_.Clients().cloud_shell_client);
  google::protobuf::Empty empty;
  qcore::DeleteServiceRequest service;
  service.set_cluster("edge-1");
  service.set_namespace_("default");
  api2::pod::DeletePodRequest pod;
  pod.set_cluster("edge-1");
  pod.set_namespace_("default");
  pod.set_workspaceid(1);
  cloudshell::DeleteCloudShellRequest shell;
  shell.set_cluster("edge-1");
  struct Case {
    absl::Status got;
    const char* want;
  } cases[] = {
      {services.DeleteService(As("", true), service, empty), "service name invalid"},
      {pods.DeletePod(As("1"), pod, empty), "pod name invalid"},
      {shells.DeleteCloudShell(As("1"), shell, empty), "cloudshell name invalid"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.code(), absl::StatusCode::kInvalidArgument) << c.want;
    EXPECT_EQ(c.got.message(), c.want);
  }
  EXPECT_TRUE(member_.Quarn().Journal().Calls().empty());
}

}  // namespace
}  // namespace vorn::portune::biz::clusterresource
