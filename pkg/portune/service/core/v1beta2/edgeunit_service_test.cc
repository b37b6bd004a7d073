/*
 * Drives the workspace-scoped EdgeUnits service through its registered RPC names and compares the
 * answers with what is really stored. The fixture builds the service, registers its handlers and
 * grants clusters to two workspaces; the tests then seed units with AddUnit or CreateEdgeUnit,
 * make a call context with CallOf and send the request with Call. Stored reads the saved unit
 * back, while WaitCached must come between a write and a call that relies on the cached copy. The
 * node and Helm release lookups are gmock objects, so the number of lookups is part of what is
 * tested.
 */
#include "pkg/portune/service/core/v1beta2/edgeunit_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "google/protobuf/text_format.h"
#include "pkg/portune/biz/edgeunit/edgeunit_fixture.h"
#include "pkg/portune/grpcserver/handle_rpcs.h"
#include "staging/src/vorn.io/api/crds/core/v1alpha1/types.h"

namespace vorn::portune::service::core::v1beta2 {
namespace {

namespace biz = ::vorn::portune::biz::edgeunit;
namespace quarn_core = ::quarn::io::api::core::v1alpha1;
namespace quarn_addon = ::quarn::io::api::addon::v1alpha1;
using biz::testing::CallOf;
using biz::testing::Caller;
using ::testing::_;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Return;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAreArray;

// Builds a request or an expected message from protobuf text format, which keeps the case tables
// readable.
template <class T>
T Msg(const std::string& text) {
  T msg;
  // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot be used
  // in a function that returns T. A typing error in the text therefore fails the test but lets it
  // run on with an incomplete message.
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &msg)) << text;
  return msg;
}

absl::Status MasterNode(quarn_core::ListNodesResponse* resp, const std::string& ip) {
  auto* node = resp->add_items();
  node->mutable_metadata()->set_name("m1");
  auto* address = node->mutable_status()->add_addresses();
  address->set_type("InternalIP");
  address->set_address(ip);
  return absl::OkStatus();
}

// Adds the service under test and a fixed set of grants to the shared fixture. The cluster names
// c1, c2 and c3 carry the same meaning in each test below.
class EdgeUnitServiceTest : public biz::testing::EdgeUnitFixture {
 protected:
  // The base SetUp has to run first, since Deps, Serve and workspaces_ are used right after it.
  void SetUp() override {
    EdgeUnitFixture::SetUp();
    // These two repositories are the defaults that GetComponentsRepository reports for a unit
    // without a repository of its own.
    svc_ = std::make_shared<EdgeUnitService>(
        Deps({.kubeedge_image_repo = "registry.io/kubeedge", .vorn_image_repo = "registry.io/vorn"}));
    grpcserver::HandleRpcs(Serve("vorn.io.api.core.v1beta2.EdgeUnits"), svc_);
    // Workspace 1 holds c1 outright and c2 through a share, while workspace 2 has just the
    // namespace ns1 in c3. The refusals below rest on this split: c3 is out of reach for workspace
    // 1, and workspace 2 can read its unit but not write it.
    workspaces_->GrantCluster(1, "c1");
    workspaces_->GrantSharedCluster(1, "c2");
    workspaces_->GrantNamespace(2, "c3", "ns1");
  }

  // Kept beside the registered handlers so that a test can register the same service again or call
  // one of its methods directly.
  std::shared_ptr<EdgeUnitService> svc_;
};

// Registers into a fresh registry instead of the fixture's, so the check sees nothing but what
// HandleRpcs adds for this service.
TEST_F(EdgeUnitServiceTest, RegistersAllNineRPCs) {
  grpcserver::ServiceRegistry registry;
  grpcserver::HandleRpcs(registry.RegisterService("vorn.io.api.core.v1beta2.EdgeUnits"), svc_);
  biz::testing::ExpectEveryRPCHandled(registry, "vorn.io.api.core.v1beta2.EdgeUnits");
}

// Takes one unit through its whole life as a member of workspace 1, following the password, the
// cloudcore host and the audit record from step to step.
TEST_F(EdgeUnitServiceTest, CreateGetUpdateDelete) {
  // WillOnce allows a single node lookup for the entire test. The create uses it up, so a lookup
  // by any later call would fail the test.
  EXPECT_CALL(*core_, ListNodes(_, _, _))
      .WillOnce(
          [](utils::grpc::ClientCall*, const quarn_core::ListNodesRequest& req, quarn_core::ListNodesResponse* resp) {
            // The lookup has to go to the cluster that the new unit references, not to some
            // default one.
            EXPECT_EQ(req.cluster(), "c1");
            return MasterNode(resp, "10.0.0.9");
          });
  // The caller has no platform role, so access to c1 comes from the grant to workspace 1.
  const Caller member{.workspace_ids = "1"};

  auto ctx = CallOf(member);
  edgeunitpb::EdgeUnit created;
  ASSERT_TRUE(Call(ctx, "CreateEdgeUnit", Msg<edgeunitpb::EdgeUnitCreateRequest>(R"(
      metadata { name: "eu1" } workspaceId: 1
      spec { clusterRef: "c1" kubeedgeVersion: "v1.12.1" replicas: 0 kubeedgeMqttEnable: false
             customizeRepository { registry: "my.io" username: "u" password: "secret" vornImageRepository: "v" } })"),
                                   created)
                  .ok());
  EXPECT_EQ(created.metadata().name(), "eu1");
  EXPECT_EQ(created.spec().cloudcoreprotocol().cloudcorehost(), "10.0.0.9");
  // The request sent 0 replicas and gets 1 back.
  EXPECT_EQ(created.spec().replicas(), 1);
  // The explicit false must survive the create; the stored value is checked for the same below.
  EXPECT_FALSE(created.spec().kubeedgemqttenable());
  // The password is masked in responses, while the stored unit keeps the real one, as the check on
  // stored further down shows.
  EXPECT_EQ(created.spec().customizerepository().password(), "******");
  EXPECT_EQ(created.spec().customizerepository().vornimagerepository(), "");
  // The handler describes the operation to the audit log through the call context: the verb, the
  // cluster taken from the unit's clusterRef, and a reference to the object.
  EXPECT_EQ(ctx.override_audit->verb, "Create");
  EXPECT_EQ(ctx.override_audit->cluster, "c1");
  ASSERT_TRUE(ctx.override_audit->obj_ref);
  const auto& ref = *ctx.override_audit->obj_ref;
  // Compares five fields at once. The reference gives the API version as v1beta1 although the RPC
  // belongs to v1beta2, and its namespace stays blank.
  EXPECT_EQ(std::tie(ref.name, ref.resource, ref.namespace_name, ref.api_group, ref.api_version),
            std::make_tuple("eu1", "EdgeUnit", "", "core.vorn.io", "v1beta1"));
  auto stored = Stored("eu1");
  ASSERT_TRUE(stored.ok()) << stored.status();
  EXPECT_EQ(stored->spec.customize_repository->password, "secret");
  EXPECT_EQ(stored->spec.kubeedge_mqtt_enable, false);
  EXPECT_EQ(stored->spec.cloud_core_protocol.cloudcore_host, "10.0.0.9");

  // Stored proves that the unit was saved, not that the service's cache has seen it; without the
  // wait GetEdgeUnit could miss it.
  WaitCached("eu1");
  edgeunitpb::EdgeUnit got;
  ctx = CallOf(member);
  ASSERT_TRUE(Call(ctx, "GetEdgeUnit", Msg<edgeunitpb::EdgeUnitNameRequest>(R"(name: "eu1" workspaceId: 1)"), got).ok());
  // An equal resource version shows that the read returned the same revision that the create
  // stored.
  EXPECT_EQ(got.metadata().resourceversion(), stored->metadata.resource_version);
  EXPECT_EQ(got.status().phase(), ::vorn::io::api::core::v1beta2::edgeunit::Pending);
  EXPECT_FALSE(got.status().vornneedupgrade());
  EXPECT_EQ(got.spec().customizerepository().password(), "******");

  // The path's name is not consulted; the masked password keeps the stored
  // one; no address is looked up on update.
  edgeunitpb::EdgeUnitUpdateRequest update;
  // The update is built from the unit just read, so it carries the masked password and the current
  // resource version. The path name is deliberately different from metadata.name, which stays eu1.
  update.set_name("other");
  update.set_workspaceid(1);
  *update.mutable_metadata() = got.metadata();
  *update.mutable_spec() = got.spec();
  update.mutable_spec()->set_description("new");
  // A create with no host would look one up for a unit like this. The update must store the blank
  // as it stands, which the check on stored confirms.
  update.mutable_spec()->mutable_cloudcoreprotocol()->set_cloudcorehost("");
  ctx = CallOf(member);
  edgeunitpb::EdgeUnit updated;
  auto st = Call(ctx, "UpdateEdgeUnit", update, updated);
  ASSERT_TRUE(st.ok()) << st;
  EXPECT_EQ(ctx.override_audit->verb, "Update");
  EXPECT_EQ(updated.spec().description(), "new");
  stored = Stored("eu1");
  EXPECT_EQ(stored->spec.description, "new");
  EXPECT_EQ(stored->spec.customize_repository->password, "secret");
  EXPECT_EQ(stored->spec.cloud_core_protocol.cloudcore_host, "");
  EXPECT_FALSE(Stored("other").ok());

  // Wait again, so that the delete works from the unit as the update left it.
  WaitCached("eu1");
  ctx = CallOf(member);
  google::protobuf::Empty empty;
  ASSERT_TRUE(Call(ctx, "DeleteEdgeUnit", Msg<edgeunitpb::EdgeUnitNameRequest>(R"(name: "eu1" workspaceId: 1)"), empty).ok());
  EXPECT_EQ(ctx.override_audit->verb, "Delete");
  // The delete request carries just a name and a workspace, so the audited cluster has to come
  // from the unit itself.
  EXPECT_EQ(ctx.override_audit->cluster, "c1");
  EXPECT_TRUE(absl::IsNotFound(Stored("eu1").status()));
}

// Covers where the cloudcore host of a new unit comes from, and how a create is refused: by the
// access step, by the address lookup, by a name already in use and by the API server.
TEST_F(EdgeUnitServiceTest, CreateAddressAndRefusals) {
  // Seeded for the duplicate-name check after the table.
  AddUnit("taken", "c2");
  // One create request with its expected outcome. stored_host is compared just for the cases that
  // succeed, as a refused create must leave nothing stored.
  struct Case {
    std::string name;
    std::string request;
    int lookups;  // answered by an empty node list
    absl::Status want;
    std::string stored_host;
    // True when access is refused before the handler runs, in which case there is no audit record
    // to check.
    bool refused_by_step = false;
  };
  // An external unit needs no address and a given host is kept, so neither causes a lookup. With
  // neither of these the nodes are listed, and an empty answer is followed by a second attempt
  // before the create gives up, hence 2 lookups. In the create test above, where the first answer
  // held a node, one was enough.
  const std::vector<Case> cases = {
      {"external: no lookup", R"(metadata { name: "ext" } spec { clusterRef: "c1" manageType: external })", 0,
       absl::OkStatus(), ""},
      {"host given: no lookup", R"(metadata { name: "given" } spec { clusterRef: "c1" cloudCoreProtocol { cloudcoreHost: "h1" } })",
       0, absl::OkStatus(), "h1"},
      {"no control-plane node", R"(metadata { name: "nomaster" } spec { clusterRef: "c1" })", 2,
       absl::InternalError("failed to get cloudcore nodeport ip, err: not exists any master node"), ""},
      {"cluster out of reach", R"(metadata { name: "far" } workspaceId: 1 spec { clusterRef: "c7" })", 0,
       absl::PermissionDeniedError("cannot to access the c7 cluster in 1 workspace"), "", true},
      // Naming no cluster, the caller's grants in the workspace must load.
      {"grants that do not load", R"(metadata { name: "nowhere" } workspaceId: 9 spec { manageType: external })", 0,
       absl::InternalError("failed to get user resources, err: failed to list visible workspace 9 resources: sdk down"),
       "", true},
  };
  // The callers below belong to workspace 1, so this failure is met only by the case whose request
  // names workspace 9. It shows that the request's workspace is loaded in place of the call's.
  workspaces_->Fail(9, absl::UnavailableError("sdk down"));
  // Each pass first verifies and clears the expectations of the case before it. Without that the
  // lookup counts 0, 0, 2, 0 and 0 could not be held to separately.
  for (const Case& c : cases) {
    ::testing::Mock::VerifyAndClearExpectations(core_.get());
    EXPECT_CALL(*core_, ListNodes(_, _, _)).Times(c.lookups);  // answers OK with no node
    auto ctx = CallOf({.workspace_ids = "1"});
    edgeunitpb::EdgeUnit resp;
    auto req = Msg<edgeunitpb::EdgeUnitCreateRequest>(c.request);
    EXPECT_EQ(Call(ctx, "CreateEdgeUnit", req, resp), c.want) << c.name;
    // The step refuses before the handler records its audit.
    if (!c.refused_by_step) {
      EXPECT_EQ(ctx.override_audit->verb, "Create") << c.name;
      EXPECT_EQ(ctx.override_audit->obj_ref->name, req.metadata().name()) << c.name;
    }
    // Checks the store as well as the status, so that a create which reports an error after saving
    // the unit is caught.
    auto stored = Stored(req.metadata().name());
    EXPECT_EQ(stored.ok(), c.want.ok()) << c.name;
    if (stored.ok()) {
      EXPECT_EQ(stored->spec.cloud_core_protocol.cloudcore_host, c.stored_host) << c.name;
    }
  }

  // A platform role without workspaces may use c2, so the two refusals that follow come from the
  // API server and not from the access check.
  auto ctx = CallOf({.platform_role = true});
  edgeunitpb::EdgeUnit resp;
  auto taken = Call(ctx, "CreateEdgeUnit", Msg<edgeunitpb::EdgeUnitCreateRequest>(R"(metadata { name: "taken" } spec { clusterRef: "c2" manageType: external })"),
      resp);
  EXPECT_EQ(taken.code(), absl::StatusCode::kAlreadyExists);
  // Only the beginning is compared, because the rest of the message is the API server's own
  // wording.
  EXPECT_THAT(std::string(taken.message()), StartsWith("the edgeunit taken already exists, err: "));

  // The admission webhook's refusal arrives as an API error.
  server_->InjectFault({.method = "POST", .path_contains = "edgeunits", .status = 400,
                        .message = "the cluster c2 can be referenced by only one edgeunit"});
  // The API server's 400 reaches the caller as an Internal error with the webhook's text kept,
  // unlike the name conflict above, which has a code of its own.
  EXPECT_EQ(Call(ctx, "CreateEdgeUnit", Msg<edgeunitpb::EdgeUnitCreateRequest>(R"(metadata { name: "second" } spec { clusterRef: "c2" manageType: external })"),
                resp),
            absl::InternalError("failed to create the edgeunit second, err: the cluster c2 can be referenced by only one edgeunit"));
}

// Runs four reading RPCs through the same access cases. These requests name a unit and not a
// cluster, so the check has to find the unit first and then judge the cluster it references.
TEST_F(EdgeUnitServiceTest, ReadsCheckTheUnitsCluster) {
  // Two hosts in one string, with a blank after the comma, for the ListCloudCoreHostIPs check
  // below.
  AddUnit("eu1", "c1", [](biz::EdgeUnit& u) { u.spec.cloud_core_protocol.cloudcore_host = "10.0.0.1, 10.0.0.2"; });
  // GetAddons lists releases once the access check has passed. WillRepeatedly leaves the number of
  // calls open, and an OK with no releases is enough here.
  EXPECT_CALL(*addon_, ListHelmReleases(_, _, _)).WillRepeatedly(Return(absl::OkStatus()));
  using Rpc = std::function<absl::Status(domainobj::keys::CallContext&, const std::string& name, int32_t ws)>;
  // The RPCs differ in request and response types, so each is wrapped in a function that takes a
  // context, a unit name and a workspace and returns the status. That lets one case table serve
  // them all.
  const std::vector<std::pair<std::string, Rpc>> rpcs = {
      {"GetEdgeUnit",
       [&](auto& ctx, const std::string& name, int32_t ws) {
         edgeunitpb::EdgeUnitNameRequest req;
         req.set_name(name);
         req.set_workspaceid(ws);
         edgeunitpb::EdgeUnit resp;
         return Call(ctx, "GetEdgeUnit", req, resp);
       }},
      {"GetAddons",
       [&](auto& ctx, const std::string& name, int32_t ws) {
         edgeunitpb::GetAddonsRequest req;
         req.set_name(name);
         req.set_workspaceid(ws);
         edgeunitpb::GetAddonsResponse resp;
         return Call(ctx, "GetAddons", req, resp);
       }},
      {"GetComponentsRepository",
       [&](auto& ctx, const std::string& name, int32_t ws) {
         edgeunitpb::EdgeUnitNameRequest req;
         req.set_name(name);
         req.set_workspaceid(ws);
         edgeunitpb::EdgeUnitComponentsRepositoryResponse resp;
         return Call(ctx, "GetComponentsRepository", req, resp);
       }},
      {"ListCloudCoreHostIPs",
       [&](auto& ctx, const std::string& name, int32_t ws) {
         edgeunitpb::CloudCoreHostIPsListRequest req;
         req.set_name(name);
         req.set_workspaceid(ws);
         edgeunitpb::CloudCoreHostIPsListResponse resp;
         auto st = Call(ctx, "ListCloudCoreHostIPs", req, resp);
         if (st.ok()) {
           EXPECT_THAT(resp.host_ips(), ElementsAre("10.0.0.1", " 10.0.0.2"));
         }
         return st;
       }},
  };
  struct Case {
    std::string name;
    Caller caller;
    int32_t workspace_id;
    std::string unit;
    absl::Status want;
  };
  // A workspace in the request outranks those of the call: the caller in workspace 1 who asks for
  // workspace 2 is refused. With none in the request one suitable workspace of the call suffices,
  // so "2,1" reaches c1 through 1. The error prints the request's number, hence 0 when it was left
  // out. The absent unit is asked for with a platform role, so that the answer is NotFound.
  const std::vector<Case> cases = {
      {"platform role without workspaces", {.platform_role = true}, 0, "eu1", absl::OkStatus()},
      {"the request's workspace", {}, 1, "eu1", absl::OkStatus()},
      {"the call's workspaces", {.workspace_ids = "2,1"}, 0, "eu1", absl::OkStatus()},
      {"another workspace", {.workspace_ids = "1"}, 2, "eu1",
       absl::PermissionDeniedError("cannot to access the c1 cluster in 2 workspace")},
      {"no workspace", {}, 0, "eu1", absl::PermissionDeniedError("cannot to access the c1 cluster in 0 workspace")},
      {"absent unit", {.platform_role = true}, 0, "nope", absl::NotFoundError("the edgeunit nope not found")},
  };
  for (const auto& [rpc, call] : rpcs) {
    for (const Case& c : cases) {
      auto ctx = CallOf(c.caller);
      EXPECT_EQ(call(ctx, c.unit, c.workspace_id), c.want) << rpc << ": " << c.name;
    }
    // With no workspace in the request, the call's workspace 1 is loaded, and the error names it.
    // A failure to load grants is reported as Internal and not as a denial.
    workspaces_->FailAll(absl::UnavailableError("sdk down"));
    auto ctx = CallOf({.workspace_ids = "1"});
    EXPECT_EQ(call(ctx, "eu1", 0),
              absl::InternalError("failed to get user resources, err: failed to list visible workspace 1 resources: sdk down"))
        << rpc;
    // Clears the failure; otherwise the cases that expect OK would fail for the next RPC.
    workspaces_->FailAll(absl::OkStatus());
  }
}

// An update can move a unit to another cluster, so the caller must hold both the cluster the unit
// is on and the one it is to go to.
TEST_F(EdgeUnitServiceTest, WritesCheckBothClusters) {
  AddUnit("eu1", "c1");
  AddUnit("eu2", "c3");
  // Sends an update from workspace 1 that sets the unit's cluster. It reads the current resource
  // version first, so that a version conflict cannot hide the access result; an absent unit gets a
  // blank version.
  auto update = [&](const std::string& name, const std::string& cluster) {
    auto stored = Stored(name);
    edgeunitpb::EdgeUnitUpdateRequest req;
    req.set_workspaceid(1);
    req.mutable_metadata()->set_name(name);
    req.mutable_metadata()->set_resourceversion(stored.ok() ? stored->metadata.resource_version : "");
    req.mutable_spec()->set_clusterref(cluster);
    req.mutable_spec()->set_managetype(::vorn::io::api::core::v1beta2::edgeunit::external);
    auto ctx = CallOf({});
    edgeunitpb::EdgeUnit resp;
    return Call(ctx, "UpdateEdgeUnit", req, resp);
  };
  // The first update leaves c1, which is held, for c3, which is not. The second goes the other
  // way, and its error names c3 too, now as the unit's present cluster.
  EXPECT_EQ(update("eu1", "c3"), absl::PermissionDeniedError("cannot to access the c3 cluster in 1 workspace"));
  EXPECT_EQ(update("eu2", "c1"), absl::PermissionDeniedError("cannot to access the c3 cluster in 1 workspace"));
  EXPECT_EQ(update("ghost", "c1"), absl::NotFoundError("the edgeunit ghost not found"));
  EXPECT_EQ(Stored("eu2")->spec.cluster_ref, "c3");
  // From c1 to c2 both ends are granted to workspace 1, the second through a share, so the move
  // goes through.
  EXPECT_TRUE(update("eu1", "c2").ok());
  EXPECT_EQ(Stored("eu1")->spec.cluster_ref, "c2");

  google::protobuf::Empty empty;
  auto ctx = CallOf({});
  EXPECT_EQ(Call(ctx, "DeleteEdgeUnit", Msg<edgeunitpb::EdgeUnitNameRequest>(R"(name: "eu2" workspaceId: 1)"), empty),
            absl::PermissionDeniedError("cannot to access the c3 cluster in 1 workspace"));
  EXPECT_EQ(ctx.override_audit->verb, "Delete");  // a refused delete of a found unit is audited
  EXPECT_EQ(ctx.override_audit->cluster, "c3");
  EXPECT_TRUE(Stored("eu2").ok());
  ctx = CallOf({.platform_role = true});
  EXPECT_EQ(Call(ctx, "DeleteEdgeUnit", Msg<edgeunitpb::EdgeUnitNameRequest>(R"(name: "ghost")"), empty),
            absl::NotFoundError("the edgeunit ghost not found"));
  // No unit was found, so nothing was recorded; the context is new, which rules out a verb left
  // from the refused delete.
  EXPECT_EQ(ctx.override_audit->verb, "");
}

// A unit is the cluster's: a workspace granted only namespaces of it may
// read the unit but neither create, change nor delete one there.
TEST_F(EdgeUnitServiceTest, WritesNeedTheClusterHeldWhole) {
  // Workspace 3 is the counterpart to workspace 2: it has the same namespace grant but also the
  // whole cluster, so that the closing checks can show the extra grant does no harm.
  workspaces_->GrantCluster(3, "c3");
  workspaces_->GrantNamespace(3, "c3", "ns1");
  AddUnit("eu3", "c3");
  // Keeps the cluster as it is, so a refusal cannot come from a move. The resource version is read
  // on each call, which needs eu3 to exist at that moment.
  auto update = [&](domainobj::keys::CallContext& ctx, int32_t ws) {
    edgeunitpb::EdgeUnitUpdateRequest req;
    req.set_workspaceid(ws);
    req.mutable_metadata()->set_name("eu3");
    req.mutable_metadata()->set_resourceversion(Stored("eu3")->metadata.resource_version);
    req.mutable_spec()->set_clusterref("c3");
    req.mutable_spec()->set_managetype(::vorn::io::api::core::v1beta2::edgeunit::external);
    edgeunitpb::EdgeUnit resp;
    return Call(ctx, "UpdateEdgeUnit", req, resp);
  };
  struct Case {
    std::string name;
    Caller caller;
    int32_t workspace_id;
    absl::Status want_write;
  };
  // The same limited grant is reached in two ways, through the request's workspace and through the
  // call's. The second message says workspace 0 because the request names none.
  const std::vector<Case> cases = {
      {"the request's workspace", {}, 2, absl::PermissionDeniedError("cannot to access the c3 cluster in 2 workspace")},
      {"the call's workspaces", {.workspace_ids = "2"}, 0,
       absl::PermissionDeniedError("cannot to access the c3 cluster in 0 workspace")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ctx = CallOf(c.caller);
    edgeunitpb::EdgeUnitNameRequest name;
    name.set_name("eu3");
    name.set_workspaceid(c.workspace_id);
    edgeunitpb::EdgeUnit got;
    // The reads must succeed with the very context that the writes are refused with, which shows
    // that the namespace grant counts for reading alone.
    EXPECT_TRUE(Call(ctx, "GetEdgeUnit", name, got).ok());
    edgeunitpb::EdgeUnitListRequest list_req;
    list_req.set_workspaceid(c.workspace_id);
    edgeunitpb::EdgeUnitListResponse list;
    ASSERT_TRUE(Call(ctx, "ListEdgeUnit", list_req, list).ok());
    ASSERT_EQ(list.items_size(), 1);
    EXPECT_EQ(list.items(0).metadata().name(), "eu3");

    auto create = Msg<edgeunitpb::EdgeUnitCreateRequest>(R"(metadata { name: "eu4" } spec { clusterRef: "c3" manageType: external })");
    create.set_workspaceid(c.workspace_id);
    edgeunitpb::EdgeUnit created;
    EXPECT_EQ(Call(ctx, "CreateEdgeUnit", create, created), c.want_write);
    EXPECT_EQ(update(ctx, c.workspace_id), c.want_write);
    google::protobuf::Empty empty;
    EXPECT_EQ(Call(ctx, "DeleteEdgeUnit", name, empty), c.want_write);
  }
  // Both loop passes must have left the store as it was: eu4 was never created and eu3 is still
  // there for the updates below.
  EXPECT_TRUE(absl::IsNotFound(Stored("eu4").status()));
  EXPECT_TRUE(Stored("eu3").ok());

  // Held whole, with a namespace granted beside it.
  auto ctx = CallOf({});
  EXPECT_TRUE(update(ctx, 3).ok());
  google::protobuf::Empty empty;
  EXPECT_TRUE(Call(ctx, "DeleteEdgeUnit", Msg<edgeunitpb::EdgeUnitNameRequest>(R"(name: "eu3" workspaceId: 3)"), empty).ok());
  EXPECT_TRUE(absl::IsNotFound(Stored("eu3").status()));
}

// Three units, one for each cluster, so the names that come back show directly which clusters the
// caller's grants or the filters let through.
TEST_F(EdgeUnitServiceTest, ListFiltersSortsAndPages) {
  AddUnit("eu-a", "c1");
  AddUnit("eu-b", "c2");
  AddUnit("eu-c", "c3");
  // One list call with the units and the paging block it should return.
  struct Case {
    std::string name;
    Caller caller;
    std::string request;
    std::vector<std::string> want;  // in any order
    std::string pagination;
  };
  const std::string all3 = "total: 3 page: 1 page_size: 10 pages: 1";
  // Without paging fields the answer reports page 1 of size 10, and page -1 returns the full list
  // with page_size set to the 3 units found. Search matches part of a unit or cluster name and
  // ignores a text of blanks, whereas the cluster filter compares exactly, so " c3" finds nothing.
  // A caller without workspaces gets an empty list and not an error.
  const std::vector<Case> cases = {
      {"platform role: every unit", {.platform_role = true}, "", {"eu-a", "eu-b", "eu-c"}, all3},
      {"the request's workspace", {}, "workspaceId: 1", {"eu-a", "eu-b"}, "total: 2 page: 1 page_size: 10 pages: 1"},
      {"the call's workspaces", {.workspace_ids = "1,2"}, "", {"eu-a", "eu-b", "eu-c"}, all3},
      {"a platform role's workspaces still narrow", {.platform_role = true, .workspace_ids = "2"}, "", {"eu-c"},
       "total: 1 page: 1 page_size: 10 pages: 1"},
      {"a workspace without clusters", {.workspace_ids = "1"}, "workspaceId: 3", {}, "total: 0 page: 1 page_size: 10 pages: 1"},
      {"no workspace", {}, "", {}, "total: 0 page: 1 page_size: 10 pages: 1"},
      {"search in a name", {.platform_role = true}, R"(search: "u-b")", {"eu-b"}, "total: 1 page: 1 page_size: 10 pages: 1"},
      {"search in a cluster", {.platform_role = true}, R"(search: "c3")", {"eu-c"}, "total: 1 page: 1 page_size: 10 pages: 1"},
      {"search of blanks", {.platform_role = true}, R"(search: "  ")", {"eu-a", "eu-b", "eu-c"}, all3},
      {"cluster", {.platform_role = true}, R"(cluster: "c3")", {"eu-c"}, "total: 1 page: 1 page_size: 10 pages: 1"},
      {"cluster with a blank", {.platform_role = true}, R"(cluster: " c3")", {}, "total: 0 page: 1 page_size: 10 pages: 1"},
      {"unpaged", {.platform_role = true}, "page: -1", {"eu-a", "eu-b", "eu-c"}, "total: 3 page: -1 page_size: 3 pages: 1"},
  };
  // Newest first, equal seconds by name: the order the informer cannot give.
  std::vector<std::string> newest_first;
  {
    auto ctx = CallOf({.platform_role = true});
    edgeunitpb::EdgeUnitListResponse resp;
    ASSERT_TRUE(Call(ctx, "ListEdgeUnit", edgeunitpb::EdgeUnitListRequest(), resp).ok());
    for (const auto& u : resp.items()) newest_first.push_back(u.metadata().name());
    // The timestamp is negated so that a plain ascending sort puts the newest first: of the times
    // 100 and 200, -200 comes before -100. Equal times fall back to the name in ascending order.
    std::vector<std::pair<int64_t, std::string>> keys;
    for (const auto& u : resp.items()) keys.emplace_back(-u.metadata().creationtimestamp().timestamp(), u.metadata().name());
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << ::testing::PrintToString(newest_first);
  }
  for (const Case& c : cases) {
    auto ctx = CallOf(c.caller);
    edgeunitpb::EdgeUnitListResponse resp;
    auto st = Call(ctx, "ListEdgeUnit", Msg<edgeunitpb::EdgeUnitListRequest>(c.request), resp);
    ASSERT_TRUE(st.ok()) << c.name << ": " << st;
    std::vector<std::string> names;
    for (const auto& u : resp.items()) names.push_back(u.metadata().name());
    // The order is left out here because it depends on whether the units were created within the
    // same second; the block above has already checked it.
    EXPECT_THAT(names, UnorderedElementsAreArray(c.want)) << c.name;
    // The expected text is parsed and printed again, so both sides have the same formatting.
    EXPECT_EQ(resp.pagination().ShortDebugString(), Msg<::vorn::io::api::common::v1alpha1::Pagination>(c.pagination).ShortDebugString())
        << c.name;
  }
  // A cluster the list names must be held, through namespaces at least.
  struct Narrowed {
    std::string request;
    absl::Status want;
  };
  // The call holds workspaces 1 and 2, yet a request that names workspace 1 is refused c3, which
  // just workspace 2 reaches. The cluster is not trimmed before the check, so " c1" is an unknown
  // name and leaves two blanks in the message.
  for (const Narrowed& n : std::vector<Narrowed>{
           {R"(workspaceId: 2 cluster: "c3")", absl::OkStatus()},
           {R"(workspaceId: 1 cluster: "c3")", absl::PermissionDeniedError("cannot to access the c3 cluster in 1 workspace")},
           {R"(cluster: " c1")", absl::PermissionDeniedError("cannot to access the  c1 cluster in 0 workspace")},
           // Both doors' step asks a blank cluster as named.
           {R"(cluster: "  ")", absl::PermissionDeniedError("cannot to access the    cluster in 0 workspace")}}) {
    auto ctx = CallOf({.workspace_ids = "1,2"});
    edgeunitpb::EdgeUnitListResponse resp;
    EXPECT_EQ(Call(ctx, "ListEdgeUnit", Msg<edgeunitpb::EdgeUnitListRequest>(n.request), resp), n.want) << n.request;
  }
  auto ctx = CallOf({.platform_role = true});
  edgeunitpb::EdgeUnitListResponse resp;
  // Three units at two to a page make 2 pages, and the second holds the one left over, which is
  // the last in the order recorded above.
  ASSERT_TRUE(Call(ctx, "ListEdgeUnit", Msg<edgeunitpb::EdgeUnitListRequest>("page: 2 page_size: 2"), resp).ok());
  ASSERT_EQ(resp.items_size(), 1);
  EXPECT_EQ(resp.items(0).metadata().name(), newest_first[2]);
  EXPECT_EQ(resp.pagination().ShortDebugString(), "total: 3 page: 2 page_size: 2 pages: 2");
  // A negative page size is refused when a real page is asked for.
  EXPECT_EQ(Call(ctx, "ListEdgeUnit", Msg<edgeunitpb::EdgeUnitListRequest>("page: 1 page_size: -5"), resp).code(),
            absl::StatusCode::kInvalidArgument);
}

// Covers the answers that draw on more than the unit itself: the cluster's Helm releases, the
// configured default repositories and the resource policy presets.
TEST_F(EdgeUnitServiceTest, AddonsRepositoryAndPolicies) {
  AddUnit("eu1", "c1");
  AddUnit("custom", "c2", [](biz::EdgeUnit& u) {
    u.spec.customize_repository = biz::cr::CustomizeRepository{.registry = "my.io", .kubeedge_image_repository = "ke"};
  });
  // The two actions are used in order: the first GetAddons call gets releases, the second a
  // NotFound error.
  EXPECT_CALL(*addon_, ListHelmReleases(_, _, _))
      .WillOnce([](utils::grpc::ClientCall*, const quarn_addon::ListHelmReleasesRequest& req,
                   quarn_addon::ListHelmReleasesResponse* resp) {
        // The page size is the largest int32 value, so the releases are requested in one go.
        EXPECT_EQ(req.ShortDebugString(), "cluster: \"c1\" page: -1 page_size: 2147483647");
        *resp = Msg<quarn_addon::ListHelmReleasesResponse>(R"(
            items { spec { chart { metadata { name: "edgemesh" version: "1.2.0" } } } }
            items { spec { chart { metadata { name: "other" version: "9" } } } }
            items { })");
        return absl::OkStatus();
      })
      .WillOnce(Return(absl::Status(absl::StatusCode::kNotFound, "no cluster")));
  auto ctx = CallOf({.platform_role = true});
  edgeunitpb::GetAddonsResponse addons;
  ASSERT_TRUE(Call(ctx, "GetAddons", Msg<edgeunitpb::GetAddonsRequest>(R"(name: "eu1")"), addons).ok());
  // The map has its three known add-ons whatever is installed. The release "other" is left out,
  // the item without a chart is tolerated, and an add-on without a release gets an entry with its
  // fields at their defaults.
  EXPECT_EQ(addons.addons().size(), 3u);
  EXPECT_EQ(addons.addons().at("edgemesh").ShortDebugString(), "exists: true version: \"1.2.0\"");
  EXPECT_EQ(addons.addons().at("veyra-agent").ShortDebugString(), "");
  EXPECT_EQ(addons.addons().at("veyra-edge-agent").ShortDebugString(), "");
  // The NotFound from the cluster concerns the lookup and not the unit, so it is wrapped as
  // Internal with the gRPC code kept in the text.
  EXPECT_EQ(Call(ctx, "GetAddons", Msg<edgeunitpb::GetAddonsRequest>(R"(name: "eu1")"), addons),
            absl::InternalError("failed to get edgeunit eu1 addons, err: list helm release failed: "
                                "rpc error: code = NotFound desc = no cluster"));

  edgeunitpb::EdgeUnitComponentsRepositoryResponse repo;
  ASSERT_TRUE(Call(ctx, "GetComponentsRepository", Msg<edgeunitpb::EdgeUnitNameRequest>(R"(name: "eu1")"), repo).ok());
  EXPECT_EQ(repo.ShortDebugString(), R"(kubeedge: "registry.io/kubeedge" vorn: "registry.io/vorn")");
  // The unit's own registry and repository are joined to "my.io/ke". It sets no vorn repository,
  // and the default is not filled in for it. Since repo still held the previous answer, this also
  // shows that the old value is gone.
  ASSERT_TRUE(Call(ctx, "GetComponentsRepository", Msg<edgeunitpb::EdgeUnitNameRequest>(R"(name: "custom")"), repo).ok());
  EXPECT_EQ(repo.ShortDebugString(), R"(kubeedge: "my.io/ke")");

  ::vorn::api::crds::core::v1alpha1::EdgeUnitResourcePolicy policy;
  policy.metadata.name = "small";
  // The description is JSON inside an annotation; its zh and en entries become descZH and descEN
  // in the response.
  policy.metadata.annotations["edgeunit.vorn.io/resource-policy-desc"] = R"({"zh":"小","en":"small"})";
  ASSERT_TRUE(crdcli_->CoreV1alpha1().EdgeUnitResourcePolicies().Create({}, policy).ok());
  auto nobody = CallOf({});  // no check on the presets
  edgeunitpb::ResourcePolicyListResponse policies;
  // Called on the service directly, with a caller who has neither a role nor a workspace.
  ASSERT_TRUE(svc_->ListEdgeUnitResourcePolicies(nobody, {}, policies).ok());
  EXPECT_EQ(policies.ShortDebugString(),
            Msg<edgeunitpb::ResourcePolicyListResponse>(
                R"(items { name: "small" version: "core.vorn.io/v1alpha1" descZH: "小" descEN: "small" })")
                .ShortDebugString());
}

}  // namespace
}  // namespace vorn::portune::service::core::v1beta2
