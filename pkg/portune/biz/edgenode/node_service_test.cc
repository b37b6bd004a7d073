// The Nodes RPCs of both versions against the sandbox container-management
// service over a member cluster of the sandbox Kubernetes API, with a real
// edge-unit informer over the management cluster.
#include <gtest/gtest.h>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <memory>
#include <string>
#include <thread>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "pkg/integration/userresources/testing/fake_visible_resources.h"
#include "pkg/portune/biz/edgeunit/edgeunit_fixture.h"
#include "pkg/portune/service/core/v1alpha1/node/node_service.h"
#include "pkg/portune/service/core/v1alpha2/node/node_service.h"
#include "pkg/portune/testing/reach_step.h"
#include "pkg/utils/grpc/http2_transport.h"
#include "quarn.io/api/v1alpha1/quarn_apiextensions.client.h"
#include "quarn.io/api/v1alpha1/quarn_cluster.client.h"
#include "quarn.io/api/v1alpha1/quarn_core.client.h"
#include "sandbox/crds/register.h"
#include "sandbox/kube/api_server.h"
#include "sandbox/kube/seed.h"
#include "sandbox/quarn/server.h"

namespace vorn::portune::biz::edgenode {
namespace {

namespace v1 = service::core::v1alpha1;
namespace v2 = service::core::v1alpha2;
namespace kube = ::vorn::kubeclient;
using edgeunit::testing::CallOf;

constexpr char kCluster[] = "edge-1";

constexpr char kMemberObjects[] = R"(
apiVersion: apiextensions.k8s.io/v1
kind: CustomResourceDefinition
metadata: {name: nodegroups.apps.kubeedge.io}
spec:
  group: apps.kubeedge.io
  scope: Cluster
  names: {kind: NodeGroup, listKind: NodeGroupList, plural: nodegroups, singular: nodegroup}
  versions:
  - {name: v1alpha1, served: true, storage: true}
---
apiVersion: v1
kind: Node
metadata: {name: master, labels: {node-role.kubernetes.io/control-plane: ""}}
status:
  addresses: [{type: Hostname, address: master}, {type: internalip, address: 10.0.0.1}]
  nodeInfo: {kubeletVersion: v1.27.6}
---
apiVersion: v1
kind: Node
metadata: {name: current, labels: {node-role.kubernetes.io/edge: "", zone: a}}
status: {nodeInfo: {kubeletVersion: v1.27.6-kubeedge-v1.17.0}}
---
apiVersion: v1
kind: Node
metadata: {name: behind, labels: {node-role.kubernetes.io/edge: "", zone: b}}
status: {nodeInfo: {kubeletVersion: v1.26.1-kubeedge-v1.16.2}}
)";

// A journaled request in its own type.
template <class T>
T As(const sandbox::quarn::CallRecord& record) {
  T out;
  // The journal holds the request as a general message, so it is turned into bytes and parsed as
  // T. A record without a request gives a default T, whose fields read as empty.
  if (record.request) out.ParseFromString(record.request->SerializeAsString());
  return out;
}

// The call as both doors make it: the authorization step's reach for the
// method of the version's Nodes service, then the handler.
template <class Messages, class Handler>
absl::Status Through(domainobj::access::ResourceSource& grants, domainobj::keys::CallContext& ctx,
                     std::string_view method, const google::protobuf::Message& req, Handler handler) {
  // The version is chosen by whether the messages carry a workspace: GetNode becomes
  // "/vorn.io.api.core.v1alpha2.Nodes/GetNode" for those that do, and has v1alpha1 in its place
  // for the others.
  const std::string full = absl::StrCat("/vorn.io.api.core.", Messages::kWorkspaceScoped ? "v1alpha2" : "v1alpha1",
                                        ".Nodes/", std::string(method));
  return portune::testing::ThroughReach(ctx, grants, full, req, handler);
}

// The least a node needs here. The labels are left to the caller because they decide both whether
// DeleteNode accepts the node and which group it edits.
kube::Json Node(const std::string& name, const kube::Json& labels) {
  return {{"apiVersion", "v1"}, {"kind", "Node"}, {"metadata", {{"name", name}, {"labels", labels}}}};
}

// NodeGroup is cluster-scoped, so the metadata holds a name and no namespace. The order of `nodes`
// matters, since the patch removes by index.
kube::Json Group(const std::string& name, const std::vector<std::string>& nodes) {
  return {{"apiVersion", "apps.kubeedge.io/v1alpha1"},
          {"kind", "NodeGroup"},
          {"metadata", {{"name", name}}},
          {"spec", {{"nodes", nodes}}}};
}

// One world for the whole suite: member-cluster clients are cached per
// cluster name for the life of the process.
class NodeServiceTest : public ::testing::Test {
 protected:
  // The order matters. The API server and its resource types come first, then the informer that
  // watches them, then the edge unit, and last the container-management service, which is given
  // the API server's address.
  static void SetUpTestSuite() {
    auto server = sandbox::kube::ApiServer::Start({.member_clusters = {kCluster}});
    ASSERT_TRUE(server.ok()) << server.status();
    // Released into a raw static pointer, so nothing destroys the server at exit;
    // TearDownTestSuite stops it explicitly.
    kube_ = std::move(*server).release();
    // Registered before the informer factory starts, because the informer lists and watches edge
    // units, which this server has to know by then.
    sandbox::crds::RegisterProductResources(*kube_);
    auto docs = sandbox::kube::YamlDocumentsToJson(kMemberObjects);
    ASSERT_TRUE(docs.ok()) << docs.status();
    for (const auto& doc : *docs) ASSERT_TRUE(Seed(doc).ok());

    kube::Config config;
    config.host = kube_->URL();
    auto crdcli = ::vorn::api::crds::clientset::Clientset::NewForConfig(config);
    ASSERT_TRUE(crdcli.ok()) << crdcli.status();
    factory_ = new std::shared_ptr<::vorn::api::crds::informers::SharedInformerFactory>(
        std::make_shared<::vorn::api::crds::informers::SharedInformerFactory>(*crdcli, std::chrono::minutes(30)));
    (*factory_)->Core().V1beta1().EdgeUnits().Informer();
    (*factory_)->Start(stop_.get_token());
    (*factory_)->WaitForCacheSync(stop_.get_token());
    informer_ = new std::shared_ptr<integration::kube::EdgeUnitInformer>(
        std::make_shared<integration::kube::EdgeUnitInformer>(*factory_));
    // Created after the cache has synced, so the unit reaches the informer through its watch and
    // not through the first list.
    integration::kube::EdgeUnit unit;
    unit.metadata.name = "unit";
    unit.spec.cluster_ref = kCluster;
    unit.spec.kubeedge_version = "v1.17.0";
    ASSERT_TRUE((*crdcli)->CoreV1beta1().EdgeUnits().Create({}, unit).ok());
    // Waits up to 500 times 10 ms, that is 5 seconds, for the watch to deliver the unit. Without
    // the wait the first list could run before the informer knows the unit's version and so miss
    // the upgrade flag. Running out of time is not reported here; it would show in the tests that
    // need the unit.
    for (int i = 0; i < 500; ++i) {
      auto cached = (*informer_)->GetByCluster(kCluster);
      if (cached.ok() && *cached != nullptr) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    auto quarn = sandbox::quarn::Server::Start({.kube_url = kube_->URL()});
    ASSERT_TRUE(quarn.ok()) << quarn.status();
    quarn_ = std::move(*quarn).release();
    ::quarn::io::api::clusters::v1alpha1::Cluster c;
    // The service has to know the cluster under the same name the requests use, or it could not
    // route a call to the member cluster.
    c.mutable_metadata()->set_name(kCluster);
    quarn_->Clusters().Put(c);
  }

  static void TearDownTestSuite() {
    // The informers are asked to stop and shut down before the servers go, so that no watch is
    // left running against a server that has stopped.
    stop_.request_stop();
    (*factory_)->Shutdown();
    quarn_->Stop();
    kube_->Stop();
  }

  // Each test gets fresh clients and a fresh set of grants, but the servers and the objects stored
  // in them are shared, so changes to nodes carry over from one test to the next.
  void SetUp() override {
    auto transport =
        utils::grpc::NewHttp2Transport(quarn_->Address()).value();
    deps_ = {.wscli = workspaces_,
             .core_client = ::quarn::io::api::v1alpha1::NewCoreClient(transport),
             .cluster_client = ::quarn::io::api::v1alpha1::NewClusterClient(transport),
             .apiextensions_client = ::quarn::io::api::v1alpha1::NewApiextensionsClient(transport),
             .edge_unit_informer = *informer_};
    // The journal belongs to the shared server; clearing it lets a test count its own calls from
    // zero.
    quarn_->Journal().Clear();
  }

  // Writes to the member cluster's store directly, so that seeding does not go through the service
  // under test.
  static absl::Status Seed(const kube::Json& obj) {
    return sandbox::kube::SeedObject(kube_->MemberCluster(kCluster), obj);
  }
  static kube::Json Stored(const std::string& resource, const std::string& name) {
    // Nodes belong to the core API group, written as an empty name, at version v1; the other
    // resource read here, nodegroups, has its own group and version v1alpha1.
    const bool node = resource == "nodes";
    auto got = quarn_->Clusters().Get(
        kCluster, {node ? "" : "apps.kubeedge.io", node ? "v1" : "v1alpha1", resource, false, ""}, "", name);
    // A failed read gives a null value, which the tests take to mean that the object is gone.
    return got.ok() ? *got : kube::Json();
  }
  size_t QuarnCalls(const std::string& method) const { return quarn_->Journal().CallsOf(method).size(); }

  inline static sandbox::kube::ApiServer* kube_ = nullptr;
  inline static sandbox::quarn::Server* quarn_ = nullptr;
  inline static std::shared_ptr<::vorn::api::crds::informers::SharedInformerFactory>* factory_ = nullptr;
  inline static std::shared_ptr<integration::kube::EdgeUnitInformer>* informer_ = nullptr;
  inline static std::stop_source stop_;

  std::shared_ptr<integration::userresources::testing::FakeVisibleResources> workspaces_ =
      std::make_shared<integration::userresources::testing::FakeVisibleResources>();
  NodeServiceDeps deps_;
};

TEST_F(NodeServiceTest, EdgeNodesAreListedWithTheNodesBehindTheUnitFlagged) {
  workspaces_->GrantNamespace(1, kCluster, "apps");
  // Two rounds with the same request except for the selector: one with nothing to add to the
  // edge-node selector, and one whose own condition has to be joined to it.
  for (const std::string selector : {"", "zone in (a,b)"}) {
    SCOPED_TRACE(selector);
    v2::nodepb::ListNodesRequest req;
    req.set_cluster(kCluster);
    req.set_workspaceid(1);
    req.set_label_selector(selector);
    req.set_page(-1);
    // The name filter and the phase below are set in order to show that neither reaches the
    // service; the recorded request is checked for both after the loop.
    req.set_fuzzy_name("ignored");
    req.set_phase(v2::nodepb::Not_Ready);
    auto ctx = CallOf({});
    ::quarn::io::api::core::v1alpha1::ListNodesResponse resp;
    // A namespace of the cluster is enough: only the cluster is checked.
    ASSERT_TRUE(v2::NodeService(deps_).ListNode(ctx, req, resp).ok());
    std::map<std::string, bool> flagged;
    for (const auto& n : resp.items()) flagged[n.metadata().name()] = n.metadata().annotations().contains("vorn.io/need-upgrade");
    // The whole map is compared, so the master, which has no edge label, must be absent too.
    // "behind" is flagged because v1.16.2 is older than the unit's v1.17.0.
    EXPECT_EQ(flagged, (std::map<std::string, bool>{{"behind", true}, {"current", false}}));
  }
  auto sent = quarn_->Journal().CallsOf("Core/ListNodes");
  // One call for each selector, in the order of the loop, so sent[0] is the round without a
  // selector.
  ASSERT_EQ(sent.size(), 2u);
  const auto first = As<::quarn::io::api::core::v1alpha1::ListNodesRequest>(sent[0]);
  EXPECT_EQ(first.label_selector(), "node-role.kubernetes.io/edge=");
  EXPECT_TRUE(first.fuzzy_name().empty());
  EXPECT_TRUE(first.phase().empty());
  const auto second = As<::quarn::io::api::core::v1alpha1::ListNodesRequest>(sent[1]);
  // A comma in a Kubernetes label selector means "and", so the caller's condition narrows the edge
  // nodes and cannot widen the list beyond them.
  EXPECT_EQ(second.label_selector(), "node-role.kubernetes.io/edge=,zone in (a,b)");
}

TEST_F(NodeServiceTest, AWorkspaceThatLacksTheClusterIsRefusedBeforeAnyCall) {
  // The workspace does hold a cluster, just not the one asked for, so the refusal comes from
  // comparing clusters and not from an empty set of grants.
  workspaces_->GrantCluster(3, "elsewhere");
  v2::NodeService svc(deps_);
  auto ctx = CallOf({});
  const std::string want = "cannot to access the edge-1 cluster in 3 workspace";
  // One wording for reads and changes alike, compared in full because it reaches the caller as it
  // is.
  auto expect_refused = [&](const absl::Status& st) {
    EXPECT_EQ(st.code(), absl::StatusCode::kPermissionDenied);
    EXPECT_EQ(st.message(), want);
  };
  v2::nodepb::ListNodesRequest list;
  v2::nodepb::GetNodeRequest get;
  v2::nodepb::CordonNodeRequest cordon;
  v2::nodepb::DeleteNodeRequest del;
  v2::nodepb::UpdateNodeRequest update;
  v2::nodepb::GetNodeJSONRequest json;
  v2::nodepb::GetFirstControlPlaneNodeIPRequest ip;
  list.set_cluster(kCluster), list.set_workspaceid(3);
  get.set_cluster(kCluster), get.set_name("current"), get.set_workspaceid(3);
  cordon.set_cluster(kCluster), cordon.set_name("current"), cordon.set_workspaceid(3);
  del.set_cluster(kCluster), del.set_name("current"), del.set_workspaceid(3);
  update.set_cluster(kCluster), update.set_name("current"), update.set_workspaceid(3);
  json.set_cluster(kCluster), json.set_name("current"), json.set_workspaceid(3);
  ip.set_cluster(kCluster), ip.set_workspaceid(3);
  ::quarn::io::api::core::v1alpha1::ListNodesResponse list_resp;
  ::quarn::io::api::core::v1alpha1::Node node;
  google::protobuf::Empty empty;
  ::quarn::io::api::core::v1alpha1::UpdateNodeResponse update_resp;
  ::quarn::io::api::core::v1alpha1::GetNodeJSONResponse json_resp;
  v2::nodepb::GetFirstControlPlaneNodeIPResponse ip_resp;
  // Runs the authorization step before the handler, as a real call would. The handlers have no
  // check of their own, so calling them directly here would prove nothing.
  auto through = [&](std::string_view method, const google::protobuf::Message& req, auto handler) {
    return Through<v2::NodeMessages>(*workspaces_, ctx, method, req, handler);
  };
  expect_refused(through("ListNode", list, [&] { return svc.ListNode(ctx, list, list_resp); }));
  expect_refused(through("GetNode", get, [&] { return svc.GetNode(ctx, get, node); }));
  expect_refused(through("CordonNode", cordon, [&] { return svc.CordonNode(ctx, cordon, node); }));
  expect_refused(through("UnCordonNode", cordon, [&] { return svc.UnCordonNode(ctx, cordon, node); }));
  expect_refused(through("DeleteNode", del, [&] { return svc.DeleteNode(ctx, del, empty); }));
  expect_refused(through("UpdateNode", update, [&] { return svc.UpdateNode(ctx, update, update_resp); }));
  expect_refused(through("GetNodeJSON", json, [&] { return svc.GetNodeJSON(ctx, json, json_resp); }));
  expect_refused(through("GetFirstControlPlaneNodeIP", ip, [&] { return svc.GetFirstControlPlaneNodeIP(ctx, ip, ip_resp); }));
  // The service recorded no call at all, so the refusal came before any handler reached out.
  EXPECT_TRUE(quarn_->Journal().Calls().empty());
  // The delete itself goes to the Kubernetes API and not through the journaled service, so the
  // stored node is looked at as well.
  EXPECT_FALSE(Stored("nodes", "current").is_null());
}

TEST_F(NodeServiceTest, ARequestNamingNoClusterStillNeedsTheCallersGrants) {
  // Makes the lookup of grants itself fail, which tells apart "grants were not asked for" and
  // "grants were asked for and could not be had".
  workspaces_->FailAll(absl::UnavailableError("sdk down"));
  v1::NodeService svc(deps_);
  auto ctx = CallOf({.workspace_ids = "1"});
  ::quarn::io::api::core::v1alpha1::GetNodeRequest get;
  // Only the name is set. With no cluster there is nothing to compare with the grants, yet the
  // step must load them and pass on the failure.
  get.set_name("current");
  ::quarn::io::api::core::v1alpha1::Node node;
  EXPECT_EQ(Through<v1::NodeMessages>(*workspaces_, ctx, "GetNode", get, [&] { return svc.GetNode(ctx, get, node); }),
            absl::InternalError("failed to get user resources, err: failed to list visible workspace 1 resources: sdk down"));
  EXPECT_TRUE(quarn_->Journal().Calls().empty());
  workspaces_->FailAll(absl::OkStatus());
}

// Nodes are cluster-scoped: a workspace that holds only namespaces of the
// cluster reads its nodes but changes none, in either version.
template <class Messages>
void ExpectReadsOnly(NodeServiceDeps deps, int64_t workspace, const std::string& refusal) {
  NodeService<Messages> svc(deps);
  auto ctx = CallOf({.workspace_ids = "1"});
  // Fills in what the requests have in common. The workspace setter exists only in the
  // workspace-scoped messages; `if constexpr` drops that line for the other version, which would
  // not compile with it.
  auto named = [&](auto req) {
    req.set_cluster(kCluster);
    if constexpr (Messages::kWorkspaceScoped) req.set_workspaceid(workspace);
    return req;
  };
  typename Messages::GetNodeRequest get = named(typename Messages::GetNodeRequest());
  get.set_name("current");
  typename Messages::CordonNodeRequest cordon = named(typename Messages::CordonNodeRequest());
  cordon.set_name("current");
  typename Messages::DeleteNodeRequest del = named(typename Messages::DeleteNodeRequest());
  del.set_name("current");
  typename Messages::UpdateNodeRequest update = named(typename Messages::UpdateNodeRequest());
  update.set_name("current");
  // An empty object is enough, since the update is expected to be refused before anyone reads it.
  update.set_data("{}");
  ::quarn::io::api::core::v1alpha1::Node node;
  ::quarn::io::api::core::v1alpha1::ListNodesResponse nodes;
  google::protobuf::Empty empty;
  ::quarn::io::api::core::v1alpha1::UpdateNodeResponse updated;
  const typename Messages::ListNodesRequest list = named(typename Messages::ListNodesRequest());
  // The two reads succeed on a namespace grant alone, which shows that the refusals below come
  // from the stricter rule for changes and not from a missing grant.
  EXPECT_TRUE(Through<Messages>(*deps.wscli, ctx, "GetNode", get, [&] { return svc.GetNode(ctx, get, node); }).ok());
  EXPECT_TRUE(Through<Messages>(*deps.wscli, ctx, "ListNode", list, [&] { return svc.ListNode(ctx, list, nodes); }).ok());
  // The four calls all run, from left to right, while the list is being built; the checks in the
  // body come afterwards.
  for (const absl::Status& st :
       {Through<Messages>(*deps.wscli, ctx, "CordonNode", cordon, [&] { return svc.CordonNode(ctx, cordon, node); }),
        Through<Messages>(*deps.wscli, ctx, "UnCordonNode", cordon, [&] { return svc.UnCordonNode(ctx, cordon, node); }),
        Through<Messages>(*deps.wscli, ctx, "DeleteNode", del, [&] { return svc.DeleteNode(ctx, del, empty); }),
        Through<Messages>(*deps.wscli, ctx, "UpdateNode", update, [&] { return svc.UpdateNode(ctx, update, updated); })}) {
    EXPECT_EQ(st, absl::PermissionDeniedError(refusal));
  }
}

TEST_F(NodeServiceTest, ANamespaceGrantReadsNodesButChangesNone) {
  workspaces_->GrantNamespace(1, kCluster, "apps");
  // The v1 messages have no workspace field, so the refusal names workspace 0 although the
  // caller's workspace is 1. The v2 request carries the workspace, and its message names 1.
  ExpectReadsOnly<v1::NodeMessages>(deps_, 1, "cannot to access the edge-1 cluster in 0 workspace");
  ExpectReadsOnly<v2::NodeMessages>(deps_, 1, "cannot to access the edge-1 cluster in 1 workspace");
  // Cordon and update would appear in the service's journal. The delete would not appear there as
  // a node call, so it is checked on the stored node instead.
  EXPECT_TRUE(quarn_->Journal().CallsOf("Core/CordonNode").empty());
  EXPECT_TRUE(quarn_->Journal().CallsOf("Core/UpdateNode").empty());
  EXPECT_FALSE(Stored("nodes", "current").is_null());
}

// Calls the handlers directly, without the authorization step, because the subject here is what
// each one sends on and how it words a failure.
TEST_F(NodeServiceTest, SingleNodeCallsReachTheClusterWithTheirOwnWordsOnFailure) {
  workspaces_->GrantCluster(2, kCluster);
  v1::NodeService svc(deps_);
  auto ctx = CallOf({.workspace_ids = "2"});
  v1::nodepb::CordonNodeRequest cordon;
  cordon.set_cluster(kCluster);
  cordon.set_name("current");
  ::quarn::io::api::core::v1alpha1::Node node;
  ASSERT_TRUE(svc.CordonNode(ctx, cordon, node).ok());
  // Cordoning shows up as spec.unschedulable on the stored node. The default of false covers a
  // cluster that drops the field on uncordon instead of storing false.
  EXPECT_EQ(Stored("nodes", "current")["spec"].value("unschedulable", false), true);
  ASSERT_TRUE(svc.UnCordonNode(ctx, cordon, node).ok());
  EXPECT_EQ(Stored("nodes", "current")["spec"].value("unschedulable", false), false);

  ::quarn::io::api::core::v1alpha1::GetNodeRequest get;
  get.set_cluster(kCluster);
  get.set_name("missing");
  // GetNode does not copy this field to the service's request, so it has no part in the result;
  // the missing name decides it.
  get.set_exclude_metrics(true);
  absl::Status st = svc.GetNode(ctx, get, node);
  EXPECT_EQ(st.code(), absl::StatusCode::kNotFound);
  // CallError keeps the NotFound code and puts the action and the RPC error text in front. Only
  // the beginning is compared, since what follows is the server's own wording.
  EXPECT_TRUE(absl::StartsWith(st.message(), "get node failed: rpc error: code = NotFound desc = ")) << st;
  cordon.set_name("missing");
  st = svc.CordonNode(ctx, cordon, node);
  EXPECT_TRUE(absl::StartsWith(st.message(), "cordon node failed: rpc error: code = NotFound")) << st;
  st = svc.UnCordonNode(ctx, cordon, node);
  EXPECT_TRUE(absl::StartsWith(st.message(), "uncordon node failed: rpc error: code = NotFound")) << st;

  v1::nodepb::GetFirstControlPlaneNodeIPRequest ip;
  ip.set_cluster(kCluster);
  v1::nodepb::GetFirstControlPlaneNodeIPResponse ip_resp;
  ASSERT_TRUE(svc.GetFirstControlPlaneNodeIP(ctx, ip, ip_resp).ok());
  // The address typed "internalip" is the one returned; the Hostname address listed before it is
  // passed over.
  EXPECT_EQ(ip_resp.ip(), "10.0.0.1");

  // A replacement from JSON through the workspace-scoped version: the text
  // goes on as it is.
  v2::nodepb::GetNodeJSONRequest read;
  read.set_cluster(kCluster);
  read.set_name("behind");
  read.set_workspaceid(2);
  ::quarn::io::api::core::v1alpha1::GetNodeJSONResponse read_resp;
  ASSERT_TRUE(v2::NodeService(deps_).GetNodeJSON(ctx, read, read_resp).ok());
  // Edits the complete object that was read and sends all of it back, because UpdateNode takes the
  // full text of the node and not a patch.
  kube::Json edited = kube::Json::parse(read_resp.data());
  edited["metadata"]["labels"]["zone"] = "c";
  v2::nodepb::UpdateNodeRequest update;
  update.set_cluster(kCluster);
  update.set_name("behind");
  update.set_data(edited.dump());
  update.set_workspaceid(2);
  ::quarn::io::api::core::v1alpha1::UpdateNodeResponse update_resp;
  ASSERT_TRUE(v2::NodeService(deps_).UpdateNode(ctx, update, update_resp).ok());
  // The new zone stays after this test, as the cluster is shared. The list test selects zones a
  // and b and expects this node; it is defined earlier, and gtest by default runs tests in order
  // of definition.
  EXPECT_EQ(Stored("nodes", "behind")["metadata"]["labels"]["zone"], "c");

  // Update and JSON reads go through as they are, errors unchanged.
  ::quarn::io::api::core::v1alpha1::GetNodeJSONRequest json;
  json.set_cluster(kCluster);
  json.set_name("missing");
  ::quarn::io::api::core::v1alpha1::GetNodeJSONResponse json_resp;
  st = svc.GetNodeJSON(ctx, json, json_resp);
  EXPECT_EQ(st.code(), absl::StatusCode::kNotFound);
  // GetNodeJSON returns the service's status without CallError, so the "rpc error" text that
  // GetNode adds must not appear.
  EXPECT_FALSE(absl::StrContains(st.message(), "rpc error")) << st;
}

TEST_F(NodeServiceTest, DeletingAnEdgeNodeTakesItOutOfItsGroup) {
  const kube::Json edge = {{"node-role.kubernetes.io/edge", ""}};
  // An empty `group` means no group is seeded for the case, and an empty `group_after` means that
  // no group is compared afterwards. `message` is a prefix, so an empty one matches whatever text
  // there is.
  struct Case {
    std::string name;
    kube::Json labels;
    std::optional<kube::Json> group;  // seeded under "g-<case name>"
    absl::StatusCode code;
    std::string message;
    bool node_gone;
    std::optional<std::vector<std::string>> group_after;
  };
  // "worker" is refused before anything is deleted. "twice" is listed at indexes 1 and 3 and loses
  // only the first entry, leaving a, b, twice; its edge label has the value "true" to show that
  // the value does not matter. "orphan" names a group that does not exist: the call fails with
  // Internal, but the node is already gone. Its message has two prefixes, one from reading the
  // group and one from the step around it.
  const std::vector<Case> cases = {
      {"worker", {{"node-role.kubernetes.io/worker", ""}}, std::nullopt, absl::StatusCode::kInvalidArgument,
       "only edge node can be deleted", false, std::nullopt},
      {"loner", edge, std::nullopt, absl::StatusCode::kOk, "", true, std::nullopt},
      {"twice", {{"node-role.kubernetes.io/edge", "true"}, {"apps.kubeedge.io/belonging-to", "g-twice"}},
       Group("g-twice", {"a", "twice", "b", "twice"}), absl::StatusCode::kOk, "", true,
       std::vector<std::string>{"a", "b", "twice"}},
      {"unlisted", {{"node-role.kubernetes.io/edge", ""}, {"apps.kubeedge.io/belonging-to", "g-unlisted"}},
       Group("g-unlisted", {"a"}), absl::StatusCode::kOk, "", true, std::vector<std::string>{"a"}},
      {"orphan", {{"node-role.kubernetes.io/edge", ""}, {"apps.kubeedge.io/belonging-to", "g-absent"}},
       std::nullopt, absl::StatusCode::kInternal,
       "get nodegroup failed: get NodeGroup failed: rpc error: code = NotFound desc = ", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Seed(Node(c.name, c.labels)).ok());
    if (c.group) {
      ASSERT_TRUE(Seed(*c.group).ok());
    }
    // Cleared for each case, so that the patch count at the end of the round belongs to this case
    // alone.
    quarn_->Journal().Clear();
    v1::nodepb::DeleteNodeRequest req;
    req.set_cluster(kCluster);
    req.set_name(c.name);
    auto ctx = CallOf({.platform_role = true});
    google::protobuf::Empty empty;
    absl::Status st = v1::NodeService(deps_).DeleteNode(ctx, req, empty);
    EXPECT_EQ(st.code(), c.code) << st;
    EXPECT_TRUE(absl::StartsWith(st.message(), c.message)) << st;
    // Compared in both directions: a refused node must still be stored, and a deleted one must be
    // gone even if the group step failed afterwards.
    EXPECT_EQ(Stored("nodes", c.name).is_null(), c.node_gone);
    if (c.group_after) {
      EXPECT_EQ(Stored("nodegroups", "g-" + c.name)["spec"]["nodes"], kube::Json(*c.group_after));
    }
    // A patch only when the group lists the node.
    EXPECT_EQ(QuarnCalls("Apiextensions/PatchCustomResource"), c.name == "twice" ? 1u : 0u);
  }

  // The patch's own text: one remove by index, no value.
  ASSERT_TRUE(Seed(Node("member", {{"node-role.kubernetes.io/edge", ""}, {"apps.kubeedge.io/belonging-to", "g-m"}})).ok());
  // The node is second in the list, so the patch must use index 1; as the first entry it could not
  // be told apart from a fixed index of 0.
  ASSERT_TRUE(Seed(Group("g-m", {"x", "member"})).ok());
  quarn_->Journal().Clear();
  v2::nodepb::DeleteNodeRequest req;
  req.set_cluster(kCluster);
  req.set_name("member");
  auto ctx = CallOf({.platform_role = true});
  google::protobuf::Empty empty;
  ASSERT_TRUE(v2::NodeService(deps_).DeleteNode(ctx, req, empty).ok());
  auto patches = quarn_->Journal().CallsOf("Apiextensions/PatchCustomResource");
  ASSERT_EQ(patches.size(), 1u);
  const auto patch = As<::quarn::io::api::apiextensions::v1alpha1::PatchCustomResourceRequest>(patches[0]);
  // The exact text is compared, which also shows that the absent value is left out of the
  // operation and not written as null.
  EXPECT_EQ(patch.data(), R"([{"op":"remove","path":"/spec/nodes/1"}])");
  EXPECT_EQ(patch.patch_type(), ::quarn::io::api::apiextensions::v1alpha1::PatchCustomResourceRequest::PATCH_TYPE_JSON);
  EXPECT_EQ(patch.name(), "g-m");
  // NodeGroup is cluster-scoped, so the patch request must not name a namespace.
  EXPECT_TRUE(patch.namespace_().empty());

  // A node that is not there, and a request naming none.
  req.set_name("never");
  // The node lookup fails first, so the call ends there with that step's own prefix and no group
  // is touched.
  absl::Status st = v2::NodeService(deps_).DeleteNode(ctx, req, empty);
  EXPECT_EQ(st.code(), absl::StatusCode::kNotFound);
  EXPECT_TRUE(absl::StartsWith(st.message(), "get node err: ")) << st;
  req.set_name("");
  // The empty name is caught in the handler itself, which is why the code is InvalidArgument and
  // not the NotFound of a failed lookup.
  EXPECT_EQ(v2::NodeService(deps_).DeleteNode(ctx, req, empty).code(), absl::StatusCode::kInvalidArgument);
}

}  // namespace
}  // namespace vorn::portune::biz::edgenode
