/*
 * Runs the v1alpha2 batch node service against a stub stand and pins its access checks, error
 * texts and the list request it sends to the cluster. EveryRpc pairs an RPC name with a closure
 * that builds a request and sends it through the stand's authorization step; the access tests and
 * the unreadable-object test loop over that table. The remaining tests call the service directly,
 * so they see its own validation alone. A service is built from the Deps of one stand and has to
 * be called with that same stand, because grants, stored data and the call counter all live there.
 */
#include "pkg/portune/service/batch/v1alpha2/batchnode/batchnode_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "absl/strings/match.h"
#include "pkg/portune/biz/batchnode/testing/batch_stubs.h"

namespace vorn::portune::service::batch::v1alpha2 {
namespace {

using biz::batchnode::testing::BatchStand;
using biz::batchnode::testing::CallOf;
using biz::batchnode::testing::Caller;
using domainobj::keys::CallContext;

// Every RPC of the service, for the unit "unit-a" in workspace 1, called as
// both doors call it: through the authorization step's reach with the
// stand's grants.
struct Rpc {
  // Short method name; it labels failures and also selects the expectation in the tests that treat
  // RPCs differently.
  std::string name;
  // Service, context and stand are arguments rather than captures, so one table entry can run
  // against several stands and callers within a test.
  std::function<absl::Status(NodeBatchService&, CallContext&, const BatchStand&)> call;
};

// Builds the full gRPC path: Method("Get") gives "/vorn.io.api.batch.v1alpha2.BatchNodes/Get".
std::string Method(std::string_view name) { return "/vorn.io.api.batch.v1alpha2.BatchNodes/" + std::string(name); }

// The closures capture by copy because they outlive this function; a reference to the local helper
// named would dangle once the vector is returned.
std::vector<Rpc> EveryRpc() {
  // Takes the request by value and returns it, so one generic helper fills the unit and workspace
  // of any request type that has both fields.
  auto named = [](auto req) {
    req.set_edgeunit("unit-a");
    req.set_workspaceid(1);
    return req;
  };
  return {
      {"List",
       [=](NodeBatchService& s, CallContext& ctx, const BatchStand& stand) {
         pb::ListBatchNodeResponse resp;
         const auto req = named(pb::ListBatchNodeRequest());
         // The same req goes to the authorization step and to the handler, so both see one unit
         // and one workspace. The inner lambda may capture by reference because req and resp live
         // until this call returns.
         return stand.Through(ctx, Method("List"), req, [&] { return s.List(ctx, req, resp); });
       }},
      {"Get",
       [=](NodeBatchService& s, CallContext& ctx, const BatchStand& stand) {
         auto req = named(pb::GetBatchNodeRequest());
         req.set_name("b1");
         pb::BatchNode resp;
         return stand.Through(ctx, Method("Get"), req, [&] { return s.Get(ctx, req, resp); });
       }},
      {"Create",
       [=](NodeBatchService& s, CallContext& ctx, const BatchStand& stand) {
         auto req = named(pb::CreateBatchNodeRequest());
         // Create carries the name in its metadata, while Get, Update, Delete and JoinHelp have a
         // name field on the request itself.
         req.mutable_metadata()->set_name("b1");
         // The spec has to be present: a Create without one is refused with "spec is required"
         // before it gets to the cluster, which would defeat the call counting below.
         req.mutable_spec()->set_nodenameprefix("edge");
         pb::BatchNode resp;
         return stand.Through(ctx, Method("Create"), req, [&] { return s.Create(ctx, req, resp); });
       }},
      {"Update",
       [=](NodeBatchService& s, CallContext& ctx, const BatchStand& stand) {
         auto req = named(pb::UpdateBatchNodeRequest());
         req.set_name("b1");
         req.mutable_spec()->set_nodenameprefix("edge");
         pb::BatchNode resp;
         return stand.Through(ctx, Method("Update"), req, [&] { return s.Update(ctx, req, resp); });
       }},
      {"Delete",
       [=](NodeBatchService& s, CallContext& ctx, const BatchStand& stand) {
         // Delete, DownloadCert and JoinHelp reuse the Get request type, so the method path, not
         // the message type, is what tells them apart at the authorization step.
         auto req = named(pb::GetBatchNodeRequest());
         req.set_name("b1");
         google::protobuf::Empty resp;
         return stand.Through(ctx, Method("Delete"), req, [&] { return s.Delete(ctx, req, resp); });
       }},
      {"DownloadCert",
       [=](NodeBatchService& s, CallContext& ctx, const BatchStand& stand) {
         google::api::HttpBody resp;
         // No name is set here: the request identifies just the unit and the workspace.
         const auto req = named(pb::GetBatchNodeRequest());
         return stand.Through(ctx, Method("DownloadCert"), req, [&] { return s.DownloadCert(ctx, req, resp); });
       }},
      {"JoinHelp",
       [=](NodeBatchService& s, CallContext& ctx, const BatchStand& stand) {
         auto req = named(pb::GetBatchNodeRequest());
         req.set_name("b1");
         pb::JoinHelpResponse resp;
         return stand.Through(ctx, Method("JoinHelp"), req, [&] { return s.JoinHelp(ctx, req, resp); });
       }},
  };
}

// A stored object the service can read. Its apiVersion is v1alpha1 although the service speaks
// v1alpha2, so the conversion crosses versions; the list test relies on "quic" arriving as the
// v1alpha2 enum value.
const char kStored[] = R"({"kind":"BatchEdgeNode","apiVersion":"batch.vorn.io/v1alpha1",)"
                       R"("metadata":{"name":"b1","creationTimestamp":"2025-03-01T00:00:00Z"},)"
                       R"("spec":{"nodeNamePrefix":"edge","driverType":"systemd","transportProtocol":"quic"},"status":{}})";

// Walks each RPC through refusal, then a workspace grant, then a platform role. The call counter
// shows on which side of the check the cluster was contacted.
TEST(NodeBatchServiceV1alpha2Test, TheWorkspaceIsCheckedBeforeAnyCallToTheCluster) {
  for (const Rpc& rpc : EveryRpc()) {
    BatchStand stand;
    stand.objects->data = kStored;
    // Workspace 1 holds a cluster, but not edge-9, the one unit-a belongs to. Holding some cluster
    // must not be enough.
    stand.workspaces->GrantCluster(1, "edge-1");
    NodeBatchService svc(stand.Deps());
    CallContext outsider = CallOf(Caller{.workspace_ids = "1"});
    // The request names only unit-a, yet the message names edge-9, so the unit is resolved to its
    // cluster before access is decided.
    EXPECT_EQ(rpc.call(svc, outsider, stand),
              absl::PermissionDeniedError("cannot to access the edge-9 cluster in 1 workspace"))
        << rpc.name;
    // A denial that came after a cluster call would still return the right status; only the
    // counter catches that order.
    EXPECT_EQ(stand.Calls(), 0) << rpc.name;

    // A workspace holding the cluster, and a platform role, go on to the cluster.
    stand.workspaces->GrantCluster(1, "edge-9");
    // The service was built before this grant was added, so the check has to read grants at call
    // time rather than when the service is created.
    CallContext member = CallOf(Caller{.workspace_ids = "1"});
    // Asserts just that access is not denied, so the result does not hang on the RPC succeeding
    // against the stub.
    EXPECT_NE(rpc.call(svc, member, stand).code(), absl::StatusCode::kPermissionDenied) << rpc.name;
    // Guards against a false pass: a request stopped by field validation would also not be
    // PermissionDenied, but would leave the counter at zero.
    EXPECT_GT(stand.Calls(), 0) << rpc.name;
    // A fresh stand with no grant added, so the platform role alone has to carry the call.
    BatchStand other;
    other.objects->data = kStored;
    NodeBatchService platform_svc(other.Deps());
    CallContext platform = CallOf(Caller{.platform_role = true});
    EXPECT_NE(rpc.call(platform_svc, platform, other).code(), absl::StatusCode::kPermissionDenied) << rpc.name;
  }
}

// Batch nodes and their credentials are the cluster's: a workspace granted
// only namespaces of it may read the nodes, nothing more; one sharing the
// cluster may do all.
TEST(NodeBatchServiceV1alpha2Test, WritesAndCredentialsNeedTheClusterHeldWhole) {
  for (const Rpc& rpc : EveryRpc()) {
    // JoinHelp and DownloadCert fetch data too, but count as credentials, so they fall on the
    // refused side with the writes.
    const bool read = rpc.name == "List" || rpc.name == "Get";
    BatchStand stand;
    stand.objects->data = kStored;
    // Grants one namespace of the right cluster, which separates partial reach from the
    // wrong-cluster case tested above.
    stand.workspaces->GrantNamespace(1, "edge-9", "res-apps");
    NodeBatchService svc(stand.Deps());
    CallContext tenant = CallOf(Caller{.workspace_ids = "1"});
    absl::Status st = rpc.call(svc, tenant, stand);
    if (read) {
      // Stricter than the other access checks: List and Get have to succeed outright with the
      // namespace grant.
      EXPECT_TRUE(st.ok()) << rpc.name << ": " << st;
    } else {
      // The text is the same as for a workspace with no hold on the cluster at all.
      EXPECT_EQ(st, absl::PermissionDeniedError("cannot to access the edge-9 cluster in 1 workspace")) << rpc.name;
      EXPECT_EQ(stand.Calls(), 0) << rpc.name;
    }

    // A second stand keeps the namespace grant out of the picture, so the shared cluster grant is
    // tested by itself.
    BatchStand shared;
    shared.objects->data = kStored;
    shared.workspaces->GrantSharedCluster(1, "edge-9");
    NodeBatchService shared_svc(shared.Deps());
    CallContext sharer = CallOf(Caller{.workspace_ids = "1"});
    EXPECT_NE(rpc.call(shared_svc, sharer, shared).code(), absl::StatusCode::kPermissionDenied) << rpc.name;
  }
}

TEST(NodeBatchServiceV1alpha2Test, StoredObjectsThatDoNotReadAreInternal) {
  BatchStand stand;
  // Well-formed JSON whose driverType has no readable value, so the failure comes from converting
  // the object and not from JSON syntax.
  stand.objects->data = R"({"spec":{"driverType":"zfs"}})";
  NodeBatchService svc(stand.Deps());
  CallContext ctx = CallOf(Caller{.platform_role = true});
  const auto rpcs = EveryRpc();
  // Expected message prefixes. JoinHelp shows the nesting: its own "get batch node info failed: "
  // is followed by the inner error in gRPC text form, code included, and then the parse message
  // that Get reports.
  const std::map<std::string, std::string> want = {
      {"List", "build batchNode failed: "},
      {"Get", "parse batch node detail failed: "},
      {"Create", "parse batch node detail failed: "},
      {"Update", "parse batch node detail failed: "},
      {"JoinHelp", "get batch node info failed: rpc error: code = Internal desc = parse batch node detail failed: "},
  };
  for (const Rpc& rpc : rpcs) {
    auto it = want.find(rpc.name);
    // Delete and DownloadCert have no entry in the map and are skipped.
    if (it == want.end()) continue;
    absl::Status st = rpc.call(svc, ctx, stand);
    EXPECT_EQ(st.code(), absl::StatusCode::kInternal) << rpc.name << ": " << st;
    // Only the prefix is compared, because the parser's own detail follows it.
    EXPECT_TRUE(absl::StartsWith(st.message(), it->second)) << rpc.name << ": " << st;
  }
}

TEST(NodeBatchServiceV1alpha2Test, MissingUnitsAndRequestFieldsAndQuarnCodes) {
  BatchStand stand;
  NodeBatchService svc(stand.Deps());
  CallContext ctx = CallOf(Caller{.platform_role = true});
  pb::GetBatchNodeRequest req;
  req.set_edgeunit("nowhere");
  req.set_name("b1");
  pb::BatchNode node;
  // The same missing unit gives two codes: Get reports NotFound, while JoinHelp wraps that error
  // and reports Internal.
  EXPECT_EQ(svc.Get(ctx, req, node), absl::NotFoundError("the edgeunit nowhere not found"));
  pb::JoinHelpResponse help;
  EXPECT_EQ(svc.JoinHelp(ctx, req, help),
            absl::InternalError(
                "failed to get edgeunit nowhere, err: rpc error: code = NotFound desc = the edgeunit nowhere not found"));

  // A stored unit without its cluster is the unit's fault, not the caller's.
  biz::batchnode::EdgeUnit lost;
  lost.metadata.name = "lost";
  stand.units->Put(lost);
  req.set_edgeunit("lost");
  EXPECT_EQ(svc.Get(ctx, req, node), absl::InternalError("the edgeunit lost has no clusterRef"));

  req.clear_edgeunit();
  // req still has its name here, so the missing unit is the only cause.
  EXPECT_EQ(svc.Get(ctx, req, node), absl::InvalidArgumentError("edgeunit is required"));
  EXPECT_EQ(svc.JoinHelp(ctx, req, help), absl::InvalidArgumentError("edgeunit is required"));
  req.set_edgeunit("unit-a");
  req.clear_name();
  EXPECT_EQ(svc.Get(ctx, req, node), absl::InvalidArgumentError("name is required"));
  pb::CreateBatchNodeRequest create;
  create.set_edgeunit("unit-a");
  create.mutable_metadata()->set_name("b1");
  EXPECT_EQ(svc.Create(ctx, create, node), absl::InvalidArgumentError("spec is required"));
  // Has to stand before the failure is injected below: it proves that the refusals above never
  // reached the cluster, and the next Get does.
  EXPECT_EQ(stand.Calls(), 0);

  stand.objects->failure = absl::Status(absl::StatusCode::kNotFound, "batchedgenodes \"b1\" not found");
  // Restores the name cleared earlier; edgeunit is already back to unit-a, so the request is
  // complete and the cluster's own error comes through.
  req.set_name("b1");
  EXPECT_EQ(svc.Get(ctx, req, node),
            absl::NotFoundError(
                "get batch node detail failed: rpc error: code = NotFound desc = batchedgenodes \"b1\" not found"));
  // A missing batch node stays NotFound through JoinHelp, unlike a missing unit, which became
  // Internal.
  EXPECT_EQ(svc.JoinHelp(ctx, req, help).code(), absl::StatusCode::kNotFound);
}

TEST(NodeBatchServiceV1alpha2Test, ListPassesPagingAndNameAsGiven) {
  BatchStand stand;
  stand.objects->data = kStored;
  NodeBatchService svc(stand.Deps());
  CallContext ctx = CallOf(Caller{.platform_role = true});
  pb::ListBatchNodeRequest req;
  req.set_edgeunit("unit-a");
  req.set_name("b");
  // Set to show that it does not displace the name filter: the request sent below still carries
  // "b".
  req.set_node_name_prefix("ignored");
  pb::ListBatchNodeResponse resp;
  ASSERT_TRUE(svc.List(ctx, req, resp).ok());
  const auto& sent = stand.objects->last_list;
  EXPECT_EQ(sent.cluster(), "edge-9");
  EXPECT_EQ(sent.group(), "batch.vorn.io");
  EXPECT_EQ(sent.resource(), "batchedgenodes");
  EXPECT_EQ(sent.namespace_(), "");
  // Paging was left unset, and the zeros go on unchanged instead of being replaced by a default
  // page size.
  EXPECT_EQ(sent.page(), 0);
  EXPECT_EQ(sent.page_size(), 0);
  EXPECT_EQ(sent.name(), "b");
  // The request asks for no order, so newest first is the service's own choice.
  EXPECT_EQ(sent.sort_by(), ::quarn::io::api::types::created_at);
  EXPECT_EQ(sent.sort_dir(), ::quarn::io::api::types::desc);
  EXPECT_TRUE(sent.show_detail());
  // ASSERT rather than EXPECT, since items(0) below must not be read from an empty list.
  ASSERT_EQ(resp.items_size(), 1);
  EXPECT_EQ(resp.items(0).spec().transportprotocol(), pb::quic);
  EXPECT_EQ(resp.pagination().total(), 1);
}

}  // namespace
}  // namespace vorn::portune::service::batch::v1alpha2
