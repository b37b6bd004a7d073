/*
 * Drives the v1beta1 edge unit service through its registered RPC names, so registration, message
 * types and cluster access are tried together. Setup registers one service over the fixture's
 * fakes and grants cluster c1 to workspace 1 and c2 to workspace 2. The access tests make calls as
 * different callers, compare the exact refusal, and then read the stored units to show that
 * refused writes changed nothing. After a create or update, the test waits for the cache before
 * the next call that relies on the unit.
 */
#include "pkg/portune/service/core/v1beta1/edgeunit_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "google/protobuf/text_format.h"
#include "pkg/portune/biz/edgeunit/edgeunit_fixture.h"
#include "pkg/portune/grpcserver/handle_rpcs.h"

namespace vorn::portune::service::core::v1beta1 {
namespace {

namespace biz = ::vorn::portune::biz::edgeunit;
using biz::testing::CallOf;
using biz::testing::Caller;
using ::testing::_;
using ::testing::UnorderedElementsAreArray;

// The type must be named at the call, as it cannot be deduced from the text. Text that does not
// parse fails the test but still returns a message, so the test runs on.
template <class T>
T Msg(const std::string& text) {
  T msg;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &msg)) << text;
  return msg;
}

class EdgeUnitServiceTest : public biz::testing::EdgeUnitFixture {
 protected:
  // The base setup goes first, because the dependencies, the server and the workspace grants used
  // here all come from the fixture.
  void SetUp() override {
    EdgeUnitFixture::SetUp();
    svc_ = std::make_shared<EdgeUnitService>(Deps());
    grpcserver::HandleRpcs(Serve("vorn.io.api.core.v1beta1.EdgeUnits"), svc_);
    workspaces_->GrantCluster(1, "c1");
    workspaces_->GrantCluster(2, "c2");
  }
  std::shared_ptr<EdgeUnitService> svc_;
};

// Uses a registry of its own, so the check sees only what this one registration put there.
TEST_F(EdgeUnitServiceTest, RegistersAllNineRPCs) {
  grpcserver::ServiceRegistry registry;
  grpcserver::HandleRpcs(registry.RegisterService("vorn.io.api.core.v1beta1.EdgeUnits"), svc_);
  biz::testing::ExpectEveryRPCHandled(registry, "vorn.io.api.core.v1beta1.EdgeUnits");
}

TEST_F(EdgeUnitServiceTest, CreateListUpdateDelete) {
  EXPECT_CALL(*core_, ListNodes(_, _, _))
      .WillOnce([](utils::grpc::ClientCall*, const auto&, ::quarn::io::api::core::v1alpha1::ListNodesResponse* resp) {
        auto* node = resp->add_items();
        node->mutable_metadata()->set_name("m1");
        auto* address = node->mutable_status()->add_addresses();
        address->set_type("InternalIP");
        address->set_address("10.1.1.1");
        return absl::OkStatus();
      });
  auto ctx = CallOf({.platform_role = true});
  edgeunitpb::EdgeUnit created;
  auto st = Call(ctx, "CreateEdgeUnit", Msg<edgeunitpb::EdgeUnitCreateRequest>(R"(metadata { name: "eu1" } spec { clusterRef: "c1" kubeedgeVersion: "v1.12.1" })"),
      created);
  ASSERT_TRUE(st.ok()) << st;
  EXPECT_EQ(created.spec().cloudcoreprotocol().cloudcorehost(), "10.1.1.1");
  EXPECT_EQ(ctx.override_audit->obj_ref->api_version, "v1beta1");
  WaitCached("eu1");

  edgeunitpb::EdgeUnitListResponse list;
  ASSERT_TRUE(Call(ctx, "ListEdgeUnit", edgeunitpb::EdgeUnitListRequest(), list).ok());
  ASSERT_EQ(list.items_size(), 1);
  EXPECT_EQ(list.items(0).metadata().name(), "eu1");

  edgeunitpb::EdgeUnitUpdateRequest update;
  *update.mutable_metadata() = list.items(0).metadata();
  *update.mutable_spec() = list.items(0).spec();
  // The update sends back the listed metadata and spec with one value changed, as a client that
  // reads, edits and writes would.
  update.mutable_spec()->set_replicas(3);
  edgeunitpb::EdgeUnit updated;
  ASSERT_TRUE(Call(ctx, "UpdateEdgeUnit", update, updated).ok());
  EXPECT_EQ(Stored("eu1")->spec.replicas, 3);

  WaitCached("eu1");
  google::protobuf::Empty empty;
  ASSERT_TRUE(Call(ctx, "DeleteEdgeUnit", Msg<edgeunitpb::EdgeUnitNameRequest>(R"(name: "eu1")"), empty).ok());
  EXPECT_TRUE(absl::IsNotFound(Stored("eu1").status()));
}

// The platform-wide version serves everyone's units, but only to callers
// who reach the unit's cluster through one of their workspaces.
TEST_F(EdgeUnitServiceTest, CallersReachOnlyTheirWorkspacesClusters) {
  // With the grants from setup, workspace 2 alone reaches eu2, and workspaces 2 and 1 together
  // reach both units.
  AddUnit("eu1", "c1");
  AddUnit("eu2", "c2");
  struct Case {
    std::string name;
    Caller caller;
    absl::Status want_get;
    std::vector<std::string> want_list;
    // Moving eu1 to c2; refused unless the caller reaches both clusters.
    absl::Status want_move = absl::OkStatus();
  };
  // The administrator may get eu1 but lists only what workspace 2 reaches. The refused moves show
  // the order of the checks: workspace 2 holds the target c2 and is stopped at the current cluster
  // c1, while a caller with no workspace is already stopped at c2.
  const std::vector<Case> cases = {
      {"platform role", {.platform_role = true}, absl::OkStatus(), {"eu1", "eu2"}},
      {"administrator", {.admin = true, .workspace_ids = "2"}, absl::OkStatus(), {"eu2"}},
      {"a workspace holding the cluster", {.workspace_ids = "2,1"}, absl::OkStatus(), {"eu1", "eu2"}},
      {"another workspace", {.workspace_ids = "2"}, absl::PermissionDeniedError("cannot to access the c1 cluster in 0 workspace"),
       {"eu2"}, absl::PermissionDeniedError("cannot to access the c1 cluster in 0 workspace")},
      {"no workspace", {}, absl::PermissionDeniedError("cannot to access the c1 cluster in 0 workspace"), {},
       absl::PermissionDeniedError("cannot to access the c2 cluster in 0 workspace")},
  };
  for (const Case& c : cases) {
    auto ctx = CallOf(c.caller);
    edgeunitpb::EdgeUnit unit;
    EXPECT_EQ(Call(ctx, "GetEdgeUnit", Msg<edgeunitpb::EdgeUnitNameRequest>(R"(name: "eu1")"), unit), c.want_get) << c.name;
    edgeunitpb::EdgeUnitListResponse list;
    ASSERT_TRUE(Call(ctx, "ListEdgeUnit", edgeunitpb::EdgeUnitListRequest(), list).ok()) << c.name;
    std::vector<std::string> names;
    for (const auto& u : list.items()) names.push_back(u.metadata().name());
    EXPECT_THAT(names, UnorderedElementsAreArray(c.want_list)) << c.name;

    // Rows without an expected refusal skip the move, so eu1 stays on c1 for the rows after them
    // and for the check after the loop.
    if (c.want_move.ok()) continue;
    edgeunitpb::EdgeUnitUpdateRequest update;
    update.mutable_metadata()->set_name("eu1");
    update.mutable_spec()->set_clusterref("c2");
    edgeunitpb::EdgeUnit updated;
    EXPECT_EQ(Call(ctx, "UpdateEdgeUnit", update, updated), c.want_move) << c.name;
  }
  EXPECT_EQ(Stored("eu1")->spec.cluster_ref, "c1");
}

// A workspace granted only namespaces of the unit's cluster reads the unit
// but may not create, change or delete one there; the platform-wide
// version asks the same of the call's workspaces.
TEST_F(EdgeUnitServiceTest, NamespacesOnlyTenantWritesNoUnit) {
  workspaces_->GrantNamespace(3, "c3", "res-apps");
  AddUnit("eu3", "c3");
  const absl::Status refused = absl::PermissionDeniedError("cannot to access the c3 cluster in 0 workspace");
  auto ctx = CallOf({.workspace_ids = "3"});
  edgeunitpb::EdgeUnit unit;
  EXPECT_TRUE(Call(ctx, "GetEdgeUnit", Msg<edgeunitpb::EdgeUnitNameRequest>(R"(name: "eu3")"), unit).ok());
  edgeunitpb::EdgeUnitListResponse list;
  ASSERT_TRUE(Call(ctx, "ListEdgeUnit", edgeunitpb::EdgeUnitListRequest(), list).ok());
  ASSERT_EQ(list.items_size(), 1);

  EXPECT_EQ(Call(ctx, "CreateEdgeUnit", Msg<edgeunitpb::EdgeUnitCreateRequest>(R"(metadata { name: "eu4" } spec { clusterRef: "c3" manageType: external })"),
                unit),
            refused);
  edgeunitpb::EdgeUnitUpdateRequest update;
  update.mutable_metadata()->set_name("eu3");
  update.mutable_spec()->set_clusterref("c3");
  EXPECT_EQ(Call(ctx, "UpdateEdgeUnit", update, unit), refused);
  google::protobuf::Empty empty;
  EXPECT_EQ(Call(ctx, "DeleteEdgeUnit", Msg<edgeunitpb::EdgeUnitNameRequest>(R"(name: "eu3")"), empty), refused);
  // The refused delete must have left eu3 in the store, and the refused create must not have left
  // eu4 there.
  EXPECT_TRUE(Stored("eu3").ok());
  EXPECT_TRUE(absl::IsNotFound(Stored("eu4").status()));

  // Held whole beside the namespace: the unit may go.
  workspaces_->GrantCluster(3, "c3");
  ctx = CallOf({.workspace_ids = "3"});
  EXPECT_TRUE(Call(ctx, "DeleteEdgeUnit", Msg<edgeunitpb::EdgeUnitNameRequest>(R"(name: "eu3")"), empty).ok());
  EXPECT_TRUE(absl::IsNotFound(Stored("eu3").status()));
}

}  // namespace
}  // namespace vorn::portune::service::core::v1beta1
