// The node-group service of both API versions over the sandbox
// container-management service and a member cluster on loopback.
#include "pkg/integration/userresources/testing/fake_visible_resources.h"
#include "pkg/portune/biz/nodegroup/nodegroup_service.h"

#include <gtest/gtest.h>

#include <set>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "google/protobuf/text_format.h"
#include "pkg/portune/biz/edgeunit/edgeunit_fixture.h"
#include "pkg/portune/biz/nodegroup/testing/kubeedge_sandbox.h"
#include "pkg/portune/service/core/v1alpha1/nodegroup/nodegroup_service.h"
#include "pkg/portune/service/core/v1alpha2/nodegroup/nodegroup_service.h"
#include "pkg/portune/testing/reach_step.h"

namespace vorn::portune::biz::nodegroup {
namespace {

using kubeclient::Json;
using testing::kCluster;
using testing::NodeObject;
namespace eu = edgeunit::testing;

// A malformed text is reported with its content, and the test goes on with the message as far as
// it was filled.
template <class Msg>
Msg Parse(const std::string& text) {
  Msg m;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &m)) << text;
  return m;
}

// A call's failure: its code and the start of its text.
struct Refusal {
  // Names the case in a failure's output; it is not compared with anything.
  const char* what;
  absl::Status status;
  absl::StatusCode code;
  // Only a prefix, so that the cluster's own wording after it may vary.
  const char* text;
};

// Taking the array by reference lets the compiler deduce its length, so a case added to a table is
// checked without a count to update.
template <size_t N>
void ExpectRefusals(const Refusal (&cases)[N]) {
  for (const Refusal& c : cases) {
    EXPECT_EQ(c.status.code(), c.code) << c.what << ": " << c.status;
    EXPECT_TRUE(absl::StartsWith(c.status.message(), c.text)) << c.what << ": " << c.status;
  }
}

// The label zone=a is always set, so a group made with no nodes still has a spec that is not
// empty.
Json GroupObject(const std::string& name, const std::vector<std::string>& nodes) {
  return Json{{"apiVersion", "apps.kubeedge.io/v1alpha1"},
              {"kind", "NodeGroup"},
              {"metadata", {{"name", name}}},
              {"spec", {{"nodes", nodes}, {"matchLabels", {{"zone", "a"}}}}}};
}

// Each test gets its own sandbox, grants and service, so objects and recorded calls do not carry
// over from one test to the next.
template <class M>
class NodeGroupServiceTest : public ::testing::Test {
 protected:
  using Service = NodeGroupService<M>;

  // The seeds cover the ways a node can relate to a group: n-member has g1's label and is named in
  // its spec, n-bylabel has the label only, n-free has neither. n-cloud is there to be left out of
  // the edge nodes.
  void SetUp() override {
    ASSERT_TRUE(sandbox_.Start().ok());
    for (const Json& o : {NodeObject("n-free", true), NodeObject("n-member", true, {{kBelongingToLabel, "g1"}}),
                          NodeObject("n-bylabel", true, {{kBelongingToLabel, "g1"}}), NodeObject("n-cloud", false),
                          GroupObject("g1", {"n-member"})}) {
      ASSERT_TRUE(sandbox_.Seed(o).ok());
    }
    Json old = NodeObject("n-old", true);
    // Its KubeEdge part, v1.15.0, is behind the v1.17.0 of the cluster's edge unit, so the filter
    // test expects the upgrade annotation on this node and on no other.
    old["status"]["nodeInfo"]["kubeletVersion"] = "v1.26.1-kubeedge-v1.15.0";
    ASSERT_TRUE(sandbox_.Seed(old).ok());
    workspaces_ = std::make_shared<integration::userresources::testing::FakeVisibleResources>();
    // The grants must exist before the service is made, because MakeService copies the pointer
    // into the dependencies.
    workspaces_->GrantCluster(1, kCluster);
    service_ = MakeService({{kCluster, "v1.17.0"}});
  }

  // units maps a cluster to its edge unit's version. An empty map gives a service that finds no
  // edge unit for the cluster, over the same sandbox and grants.
  std::unique_ptr<Service> MakeService(std::map<std::string, std::string> units) {
    return std::make_unique<Service>(NodeGroupServiceDeps{
        .core_client = sandbox_.Core(),
        .apiextensions_client = sandbox_.Apiextensions(),
        .edge_unit_informer = std::make_shared<testing::FakeEdgeUnits>(std::move(units)),
        .wscli = workspaces_,
    });
  }

  // A caller of workspace 1, which holds the cluster.
  CallContext Caller(const std::string& ids = "1") { return eu::CallOf({.workspace_ids = ids}); }

  // The workspace is set in a branch that is dropped at compile time for the unscoped version, so
  // that version's messages need no such setter. An ordinary if would have to compile for both.
  template <class Request>
  Request Req(const std::string& text, int workspace = 1) {
    auto req = Parse<Request>(text);
    if constexpr (M::kWorkspaceScoped) req.set_workspaceid(workspace);
    return req;
  }

  // The call as both doors make it: the authorization step's reach, then
  // the service. `method`: "GetNodeGroup".
  template <class Request, class Handler>
  absl::Status Through(CallContext& ctx, std::string_view method, const Request& req, Handler handler) {
    // Gives for example "/vorn.io.api.core.v1alpha2.NodeGroups/GetNodeGroup". The version in the
    // path has to fit M, since the reach step is told by this name which call it is looking at.
    const std::string full =
        std::string(M::kWorkspaceScoped ? "/vorn.io.api.core.v1alpha2" : "/vorn.io.api.core.v1alpha1") + ".NodeGroups/" +
        std::string(method);
    return portune::testing::ThroughReach(ctx, *workspaces_, full, req, handler);
  }

  // Declared first so that it is destroyed last, after the service that holds its clients.
  testing::KubeEdgeSandbox sandbox_;
  std::shared_ptr<integration::userresources::testing::FakeVisibleResources> workspaces_;
  std::unique_ptr<Service> service_;
};

using Versions = ::testing::Types<service::core::v1alpha1::NodeGroupMessages, service::core::v1alpha2::NodeGroupMessages>;
// Every typed test below runs once for each version's messages.
TYPED_TEST_SUITE(NodeGroupServiceTest, Versions);

// The steps build on each other: g2 is created, listed, replaced with the version read at
// creation, read again and deleted, and the refusals at the end need it to be gone.
TYPED_TEST(NodeGroupServiceTest, CreateListGetReplaceDeleteThroughTheMemberCluster) {
  using M = TypeParam;
  auto& svc = *this->service_;
  CallContext ctx = this->Caller();
  typename M::NodeGroup created;
  absl::Status st = svc.CreateNodeGroup(
      ctx,
      this->template Req<typename M::CreateNodeGroupRequest>(
          R"pb(cluster: "edge-1" metadata { name: "g2" labels { key: "team" value: "a" } }
               spec { nodes: "n-free" matchLabels { key: "zone" value: "b" } })pb"),
      created);
  ASSERT_TRUE(st.ok()) << st;
  // The answer is the stored object, with what the cluster filled in.
  EXPECT_EQ(created.kind(), "NodeGroup");
  // The request carried no uid, so a filled one shows that the answer was decoded from the stored
  // object and not echoed.
  EXPECT_FALSE(created.metadata().uid().empty());
  // Looks into the sandbox's store itself, so the check does not rest on the service's own
  // reading.
  EXPECT_EQ(this->sandbox_.Stored(integration::crds::nodegroup::v1alpha1::GetNodeGroupGVR(), "", "g2")["spec"]["nodes"], Json::array({"n-free"}));

  typename M::ListNodeGroupResponse list;
  ASSERT_TRUE(svc.ListNodeGroups(ctx, this->template Req<typename M::ListNodeGroupRequest>(R"pb(cluster: "edge-1")pb"), list).ok());
  // The seeded g1 and the new g2.
  ASSERT_EQ(list.items_size(), 2);
  EXPECT_EQ(list.pagination().total(), 2);
  auto calls = this->sandbox_.Quarn().Journal().CallsOf("Apiextensions/ListCustomResources");
  ASSERT_EQ(calls.size(), 1u);
  // The journal keeps requests under a common base type. The cast holds because CallsOf was asked
  // for this one method.
  const auto& asked = static_cast<const apiext::ListCustomResourcesRequest&>(*calls[0].request);
  // The request names no order, so newest first is what the service asks for by itself.
  EXPECT_EQ(asked.sort_by(), ::quarn::io::api::types::created_at);
  EXPECT_EQ(asked.sort_dir(), ::quarn::io::api::types::desc);
  EXPECT_TRUE(asked.show_detail());
  EXPECT_EQ(asked.namespace_(), "");

  // A replacement names the version it replaces, as read.
  auto replace = this->template Req<typename M::UpdateNodeGroupRequest>(
      R"pb(cluster: "edge-1" name: "g2" metadata { name: "g2" } spec { nodes: "n-old" })pb");
  // Taken from the creation's answer; nothing has written g2 since, so the version is still
  // current.
  replace.mutable_metadata()->set_resourceversion(created.metadata().resourceversion());
  typename M::NodeGroup updated;
  st = svc.UpdateNodeGroup(ctx, replace, updated);
  ASSERT_TRUE(st.ok()) << st;
  EXPECT_EQ(updated.spec().nodes_size(), 1);
  EXPECT_EQ(updated.spec().nodes(0), "n-old");
  // The label zone=b from the creation is gone because the replacement did not repeat it.
  EXPECT_TRUE(updated.spec().matchlabels().empty());

  typename M::NodeGroup got;
  ASSERT_TRUE(svc.GetNodeGroup(ctx, this->template Req<typename M::GetNodeGroupRequest>(R"pb(cluster: "edge-1" name: "g2")pb"), got).ok());
  EXPECT_EQ(got.spec().nodes(0), "n-old");

  google::protobuf::Empty none;
  ASSERT_TRUE(svc.DeleteNodeGroup(ctx, this->template Req<typename M::GetNodeGroupRequest>(R"pb(cluster: "edge-1" name: "g2")pb"), none).ok());
  // The entries are evaluated in order, after the delete above. The first two reach the cluster
  // and show its code kept with the text nested; the last two fail on the empty name before any
  // call.
  const Refusal cases[] = {
      {"read of an absent group",
       svc.GetNodeGroup(ctx, this->template Req<typename M::GetNodeGroupRequest>(R"pb(cluster: "edge-1" name: "g2")pb"), got),
       absl::StatusCode::kNotFound, "get NodeGroup failed: rpc error: code = NotFound desc = "},
      {"delete of an absent group",
       svc.DeleteNodeGroup(ctx, this->template Req<typename M::GetNodeGroupRequest>(R"pb(cluster: "edge-1" name: "g2")pb"), none),
       absl::StatusCode::kNotFound, "delete NodeGroup failed: rpc error: code = NotFound desc = "},
      {"delete without a name",
       svc.DeleteNodeGroup(ctx, this->template Req<typename M::GetNodeGroupRequest>(R"pb(cluster: "edge-1")pb"), none),
       absl::StatusCode::kInvalidArgument, "name is required"},
      {"replacement without a name",
       svc.UpdateNodeGroup(ctx, this->template Req<typename M::UpdateNodeGroupRequest>(R"pb(cluster: "edge-1")pb"), updated),
       absl::StatusCode::kInvalidArgument, "name is required"},
  };
  ExpectRefusals(cases);
}

// One absent id among three must neither stop the others nor fail the call.
TYPED_TEST(NodeGroupServiceTest, BatchDeleteCountsTheMissingAndAuditsEveryId) {
  ASSERT_TRUE(this->sandbox_.Seed(GroupObject("g2", {})).ok());
  CallContext ctx = this->Caller();
  // Both versions share this message, so it is parsed directly and carries its workspace in the
  // text.
  auto req = Parse<common::BatchResourceRequest>(
      R"pb(cluster: "edge-1" workspaceId: 1 dataList { id: "g1" } dataList { id: "missing" } dataList { id: "g2" })pb");
  common::BatchResourceResponse resp;
  ASSERT_TRUE(this->service_->BatchDeleteNodeGroups(ctx, req, resp).ok());
  EXPECT_EQ(resp.successnum(), 2);
  EXPECT_EQ(resp.failnum(), 1);
  // Only failures are listed: two successes and one failure give a single result.
  ASSERT_EQ(resp.taskresults_size(), 1);
  EXPECT_EQ(resp.taskresults(0).id(), "missing");
  EXPECT_FALSE(resp.taskresults(0).status());
  // The text is nested twice: the outer part is the entry's own error in rpc form, the inner one
  // is what the member cluster answered.
  EXPECT_TRUE(absl::StartsWith(resp.taskresults(0).errmsg(),
                               "rpc error: code = NotFound desc = delete NodeGroup failed: rpc error: code = NotFound"))
      << resp.taskresults(0).errmsg();
  EXPECT_TRUE(this->sandbox_.Stored(integration::crds::nodegroup::v1alpha1::GetNodeGroupGVR(), "", "g1").is_null());
  ASSERT_TRUE(ctx.override_audit->obj_ref.has_value());
  // All ids in request order, the failed one included: the audit records what was asked for, not
  // what was deleted.
  EXPECT_EQ(ctx.override_audit->obj_ref->name, "g1,missing,g2");
  EXPECT_EQ(ctx.override_audit->obj_ref->resource, "nodegroups");
  EXPECT_EQ(ctx.override_audit->obj_ref->api_group, "apps.kubeedge.io");
  // The joined form with the group in front, although api_group holds the group as well.
  EXPECT_EQ(ctx.override_audit->obj_ref->api_version, "apps.kubeedge.io/v1alpha1");
  EXPECT_EQ(ctx.override_audit->verb, "BatchDelete");
}

TYPED_TEST(NodeGroupServiceTest, BatchSegmentsRunSideBySideAndReportFailuresInRequestOrder) {
  common::BatchResourceRequest req;
  req.set_cluster(kCluster);
  req.set_workspaceid(1);
  for (int i = 0; i < 25; ++i) {
    const std::string name = "b" + std::to_string(i);
    ASSERT_TRUE(this->sandbox_.Seed(GroupObject(name, {})).ok());
    req.add_datalist()->set_id(name);
    // True for i = 4, 13 and 22, so three absent ids are spread among the 25 real ones, 28 entries
    // in all.
    if (i % 9 == 4) req.add_datalist()->set_id("absent-" + std::to_string(i));
  }
  CallContext ctx = this->Caller();
  common::BatchResourceResponse resp;
  ASSERT_TRUE(this->service_->BatchDeleteNodeGroups(ctx, req, resp).ok());
  EXPECT_EQ(resp.successnum(), 25);
  EXPECT_EQ(resp.failnum(), 3);
  std::vector<std::string> failed;
  for (const auto& r : resp.taskresults()) failed.push_back(r.id());
  // Compared as a list and not as a set: the order must be the request's, whichever segment
  // finishes first.
  EXPECT_EQ(failed, (std::vector<std::string>{"absent-4", "absent-13", "absent-22"}));
  for (int i = 0; i < 25; ++i) {
    EXPECT_TRUE(this->sandbox_.Stored(integration::crds::nodegroup::v1alpha1::GetNodeGroupGVR(), "", "b" + std::to_string(i))
                    .is_null());
  }

  // More than a hundred segments are refused before any entry is deleted.
  common::BatchResourceRequest huge;
  huge.set_cluster(kCluster);
  huge.set_workspaceid(1);
  // Repeating one id does no harm, because the call must be refused before it looks at any entry.
  for (int i = 0; i < 1001; ++i) huge.add_datalist()->set_id("g1");
  // The first batch has already made delete calls, so the count is taken here and must be the same
  // afterwards.
  const size_t deletes = this->sandbox_.CallCount("DeleteCustomResource");
  absl::Status st = this->service_->BatchDeleteNodeGroups(ctx, huge, resp);
  EXPECT_EQ(st.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(st.message(), "batchtask executeTask: max goruntine is 100");
  EXPECT_EQ(this->sandbox_.CallCount("DeleteCustomResource"), deletes);
}

TYPED_TEST(NodeGroupServiceTest, FilterListsEdgeNodesOfNoGroupAndTheGroupsNamedMembers) {
  using M = TypeParam;
  CallContext ctx = this->Caller();
  // A set, because the order of the nodes is not part of what is tested.
  auto names = [](const qcore::ListNodesResponse& nodes) {
    std::set<std::string> out;
    for (const auto& n : nodes.items()) out.insert(n.metadata().name());
    return out;
  };
  qcore::ListNodesResponse nodes;
  ASSERT_TRUE(this->service_->FilterNodesByNodeGroup(
      ctx, this->template Req<typename M::ListFilterNodesByNodeGroupRequest>(R"pb(cluster: "edge-1")pb"), nodes).ok());
  // With no group named, both nodes labelled g1 are out, and n-cloud is out because it is not an
  // edge node.
  EXPECT_EQ(names(nodes), (std::set<std::string>{"n-free", "n-old"}));
  for (const auto& n : nodes.items()) {
    // Compares two truths at once: n-old must have the annotation, and any other node must not.
    EXPECT_EQ(n.metadata().annotations().contains("vorn.io/need-upgrade"), n.metadata().name() == "n-old");
  }
  absl::Status st = this->service_->FilterNodesByNodeGroup(
      ctx,
      this->template Req<typename M::ListFilterNodesByNodeGroupRequest>(
          R"pb(cluster: "edge-1" node_group_name: "g1" page: 1 page_size: 10 phase: Ready)pb"),
      nodes);
  ASSERT_TRUE(st.ok()) << st;
  // Naming g1 adds n-member, which its spec lists. n-bylabel stays out although it has the same
  // label.
  EXPECT_EQ(names(nodes), (std::set<std::string>{"n-free", "n-old", "n-member"}));
  // The total counts nodes after filtering, not the six seeded; three of them at ten a page make
  // one page.
  EXPECT_EQ(nodes.pagination().total(), 3);
  EXPECT_EQ(nodes.pagination().pages(), 1);
  // Every node was asked for in one page, with the edge label added.
  auto calls = this->sandbox_.Quarn().Journal().CallsOf("Core/ListNodes");
  ASSERT_FALSE(calls.empty());
  // The latest call belongs to the filter with page 1 and size 10, so the values below show that
  // the caller's paging was not passed on.
  const auto& asked = static_cast<const qcore::ListNodesRequest&>(*calls.back().request);
  EXPECT_EQ(asked.page(), -1);
  EXPECT_EQ(asked.page_size(), 2147483647);
  // The request had no selector of its own, so the edge label stands alone.
  EXPECT_EQ(asked.label_selector(), "node-role.kubernetes.io/edge=");
  // The request asked for phase Ready, which is not passed on to the node listing.
  EXPECT_EQ(asked.phase_size(), 0);

  // The first two come back as Internal with the real code only in the text. The negative size is
  // refused by the service itself and keeps InvalidArgument.
  const Refusal cases[] = {
      {"an absent group",
       this->service_->FilterNodesByNodeGroup(
           ctx, this->template Req<typename M::ListFilterNodesByNodeGroupRequest>(R"pb(cluster: "edge-1" node_group_name: "gone")pb"),
           nodes),
       absl::StatusCode::kInternal,
       "get nodegroup failed: rpc error: code = NotFound desc = get NodeGroup failed: rpc error: code = NotFound"},
      {"a cluster without an edge unit",
       this->MakeService({})->FilterNodesByNodeGroup(
           ctx, this->template Req<typename M::ListFilterNodesByNodeGroupRequest>(R"pb(cluster: "edge-1")pb"), nodes),
       absl::StatusCode::kInternal,
       "list nodes failed: rpc error: code = InvalidArgument desc = not found edgeunit by ref cluster edge-1"},
      {"a negative page size",
       this->service_->FilterNodesByNodeGroup(
           ctx, this->template Req<typename M::ListFilterNodesByNodeGroupRequest>(R"pb(cluster: "edge-1" page_size: -1)pb"),
           nodes),
       absl::StatusCode::kInvalidArgument, "pageSize must not be negative"},
  };
  ExpectRefusals(cases);
}

// g1 is readable and g-bad is not; the caller gets an error and not a list with g-bad left out.
TYPED_TEST(NodeGroupServiceTest, AListWithAnUnreadableGroupFailsWhole) {
  using M = TypeParam;
  Json bad = GroupObject("g-bad", {});
  // The sandbox stores the object as given, so the wrong type is first noticed when the service
  // decodes it.
  bad["spec"]["nodes"] = "not-a-list";
  ASSERT_TRUE(this->sandbox_.Seed(bad).ok());
  CallContext ctx = this->Caller();
  typename M::ListNodeGroupResponse list;
  absl::Status st =
      this->service_->ListNodeGroups(ctx, this->template Req<typename M::ListNodeGroupRequest>(R"pb(cluster: "edge-1")pb"), list);
  EXPECT_EQ(st.code(), absl::StatusCode::kUnknown) << st;
  EXPECT_TRUE(absl::StartsWith(st.message(), "parse JSON to resources failed: ")) << st;
}

// The step asks nothing of a request naming no cluster: the caller's grants
// must still load.
TYPED_TEST(NodeGroupServiceTest, ARequestNamingNoClusterNeedsTheCallersGrants) {
  using M = TypeParam;
  // Makes loading the grants of workspace 9 fail, which is the workspace the caller and the
  // request below use.
  this->workspaces_->Fail(9, absl::UnavailableError("sdk down"));
  CallContext ctx = this->Caller("9");
  const auto get = this->template Req<typename M::GetNodeGroupRequest>(R"pb(name: "g1")pb", 9);
  typename M::NodeGroup group;
  absl::Status st = this->Through(ctx, "GetNodeGroup", get, [&] { return this->service_->GetNodeGroup(ctx, get, group); });
  EXPECT_EQ(st.code(), absl::StatusCode::kInternal) << st;
  EXPECT_TRUE(absl::StartsWith(st.message(), "failed to get user resources, err: ")) << st;
  // The empty name selects calls of every method: nothing at all was sent to the member cluster.
  EXPECT_TRUE(this->sandbox_.Quarn().Journal().CallsOf("").empty());
}

// Both versions ask about the request's cluster before any call of the
// member cluster; the unscoped one about the caller's workspaces together.
// Node groups are cluster-scoped: writing them needs the cluster held whole
// or shared, reading them the cluster held at all.
TYPED_TEST(NodeGroupServiceTest, WritesNeedTheClusterHeldWholeAndReadsTheClusterHeld) {
  using M = TypeParam;
  // Workspace 3 gets one namespace of the cluster, enough to read but not to write. Workspace 4
  // gets the cluster shared, which allows both. Workspace 2 gets nothing.
  this->workspaces_->GrantNamespace(3, kCluster, "apps");
  this->workspaces_->GrantSharedCluster(4, kCluster);
  auto& svc = *this->service_;
  struct Case {
    const char* caller;
    bool reads, writes;
  } cases[] = {{"2", false, false}, {"3", true, false}, {"4", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller);
    const int workspace = std::stoi(c.caller);
    // The unscoped version has no workspace in its request, so its refusal names workspace 0. For
    // caller 3 of the scoped version it names workspace 3.
    const std::string refusal = absl::StrCat("cannot to access the edge-1 cluster in ",
                                             M::kWorkspaceScoped ? workspace : 0, " workspace");
    CallContext ctx = this->Caller(c.caller);
    typename M::NodeGroup group;
    typename M::ListNodeGroupResponse list_resp;
    qcore::ListNodesResponse nodes;
    common::BatchResourceResponse batch;
    google::protobuf::Empty none;
    // A missing id keeps the seeded groups intact when the delete is allowed, so each caller meets
    // the same g1.
    auto batch_req = Parse<common::BatchResourceRequest>(R"pb(cluster: "edge-1" dataList { id: "absent" })pb");
    batch_req.set_workspaceid(workspace);
    const auto get = this->template Req<typename M::GetNodeGroupRequest>(R"pb(cluster: "edge-1" name: "g1")pb", workspace);
    const auto list = this->template Req<typename M::ListNodeGroupRequest>(R"pb(cluster: "edge-1")pb", workspace);
    const auto filter =
        this->template Req<typename M::ListFilterNodesByNodeGroupRequest>(R"pb(cluster: "edge-1")pb", workspace);
    // Earlier callers have left calls in the journal; without clearing it, the check for emptiness
    // below would say nothing about this caller.
    this->sandbox_.Quarn().Journal().Clear();
    const absl::Status reads[] = {
        this->Through(ctx, "GetNodeGroup", get, [&] { return svc.GetNodeGroup(ctx, get, group); }),
        this->Through(ctx, "ListNodeGroups", list, [&] { return svc.ListNodeGroups(ctx, list, list_resp); }),
        this->Through(ctx, "FilterNodesByNodeGroup", filter,
                      [&] { return svc.FilterNodesByNodeGroup(ctx, filter, nodes); }),
    };
    for (const absl::Status& st : reads) {
      if (c.reads) {
        EXPECT_TRUE(st.ok()) << st;
      } else {
        // Code and text are both compared, so a permission error with another cause would not
        // pass.
        EXPECT_EQ(st, absl::PermissionDeniedError(refusal));
      }
    }
    if (!c.reads) {
      EXPECT_TRUE(this->sandbox_.Quarn().Journal().CallsOf("").empty());
    }
    const auto create = this->template Req<typename M::CreateNodeGroupRequest>(
        R"pb(cluster: "edge-1" metadata { name: "g-new" } spec {})pb", workspace);
    const auto update = this->template Req<typename M::UpdateNodeGroupRequest>(
        R"pb(cluster: "edge-1" name: "g-absent" metadata { name: "g-absent" })pb", workspace);
    const auto del =
        this->template Req<typename M::GetNodeGroupRequest>(R"pb(cluster: "edge-1" name: "g-absent")pb", workspace);
    // Cleared once more, because a caller who may read but not write, such as 3, has just made
    // calls with its reads.
    this->sandbox_.Quarn().Journal().Clear();
    const absl::Status writes[] = {
        this->Through(ctx, "CreateNodeGroup", create, [&] { return svc.CreateNodeGroup(ctx, create, group); }),
        this->Through(ctx, "UpdateNodeGroup", update, [&] { return svc.UpdateNodeGroup(ctx, update, group); }),
        this->Through(ctx, "DeleteNodeGroup", del, [&] { return svc.DeleteNodeGroup(ctx, del, none); }),
        this->Through(ctx, "BatchDeleteNodeGroups", batch_req,
                      [&] { return svc.BatchDeleteNodeGroups(ctx, batch_req, batch); }),
    };
    for (const absl::Status& st : writes) {
      if (c.writes) {
        // Passing the reach step is all that is asked here: the update and the single delete name
        // an absent group and may fail for that.
        EXPECT_NE(st.code(), absl::StatusCode::kPermissionDenied) << st;
      } else {
        EXPECT_EQ(st, absl::PermissionDeniedError(refusal));
      }
    }
    // A refused write must be stopped before the member cluster hears of it, not turned away by
    // the cluster.
    if (!c.writes) {
      EXPECT_TRUE(this->sandbox_.Quarn().Journal().CallsOf("").empty());
    }
  }
  // A platform role passes.
  CallContext platform = eu::CallOf({.platform_role = true});
  typename M::NodeGroup group;
  // Parsed directly, so no workspace is set in either version: the role alone has to open the
  // cluster.
  const auto get = Parse<typename M::GetNodeGroupRequest>(R"pb(cluster: "edge-1" name: "g1")pb");
  EXPECT_TRUE(
      this->Through(platform, "GetNodeGroup", get, [&] { return svc.GetNodeGroup(platform, get, group); }).ok());
}

}  // namespace
}  // namespace vorn::portune::biz::nodegroup
