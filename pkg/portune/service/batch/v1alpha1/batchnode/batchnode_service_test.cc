/*
 * These tests run the batch node and join configuration services against a stand of stubbed
 * neighbours. The first two send calls through the stand's Through, with the full method name, the
 * request and the service call as a callback, so that the caller's reach is decided before the
 * service runs. The others call the service directly and check its own rules. Stub state and call
 * counters belong to one stand, so each test, and each case of the first, builds its own.
 */
#include "pkg/portune/service/batch/v1alpha1/batchnode/batchnode_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/portune/biz/batchnode/testing/batch_stubs.h"

namespace vorn::portune::service::batch::v1alpha1 {
namespace {

using biz::batchnode::testing::BatchStand;
using biz::batchnode::testing::CallOf;
using biz::batchnode::testing::Caller;
using domainobj::keys::CallContext;
namespace joinconfig = ::vorn::io::api::batch::v1alpha1::joinconfig;

// Both prefixes end in a slash, so Method only has to append the bare method name.
constexpr std::string_view kNodes = "/vorn.io.api.batch.v1alpha1.BatchNodes/";
constexpr std::string_view kConfigs = "/vorn.io.api.batch.v1alpha1.SingleJoinConfigs/";

// Builds the full name that Through expects, for example
// "/vorn.io.api.batch.v1alpha1.BatchNodes/JoinHelp".
std::string Method(std::string_view service, std::string_view name) { return std::string(service) + std::string(name); }

// The creation time and the protocol matter to the tests below: the first reappears as an expiry
// time in seconds, the second as a label value.
const char kStoredConfig[] = R"({"kind":"SingleJoinConfig","apiVersion":"batch.vorn.io/v1alpha1",)"
                             R"("metadata":{"name":"c1","creationTimestamp":"2025-03-01T00:00:00Z"},)"
                             R"("spec":{"imageRepository":"kubeedge","cgroupDriver":"cgroupfs","hubProtocol":"websocket"},"status":{}})";

// Join tokens and fresh client keys go only to callers who reach the unit's
// cluster; the request's workspace id is not read.
TEST(NodeBatchServiceV1alpha1Test, CredentialsNeedTheCallersReachOfTheCluster) {
  struct Case {
    std::string name;
    Caller caller;
    int64_t granted_workspace;  // holds edge-9; 0: none
    bool passes;
  };
  // The caller's workspaces are a comma separated list, and one match is enough: "1,2" passes on a
  // grant to 2, while "1" fails on a grant to 3. Administrators and platform roles pass without
  // any grant.
  const std::vector<Case> cases = {
      {"no workspace", {.workspace_ids = "1"}, 0, false},
      {"a workspace of the caller holds the cluster", {.workspace_ids = "1,2"}, 2, true},
      {"another workspace holds it", {.workspace_ids = "1"}, 3, false},
      {"administrator", {.admin = true}, 0, true},
      {"platform role", {.platform_role = true}, 0, true},
  };
  for (const Case& c : cases) {
    // A new stand for each case keeps grants and call counts from leaking into the next one.
    BatchStand stand;
    if (c.granted_workspace > 0) stand.workspaces->GrantCluster(c.granted_workspace, "edge-9");
    NodeBatchService nodes(stand.Deps());
    SingleJoinConfigService configs(stand.Deps());
    pb::GetBatchNodeRequest req;
    // The request names only the unit. The refusal below names edge-9, the cluster behind it,
    // which is why the grant is made on that name.
    req.set_edgeunit("unit-a");
    req.set_name("b1");
    req.set_workspaceid(99);  // not read in this version
    CallContext ctx = CallOf(c.caller);
    google::api::HttpBody cert;
    pb::JoinHelpResponse help;
    joinconfig::GetSingleJoinConfigRequest guid;
    guid.set_edgeunit("unit-a");
    guid.set_name("c1");
    joinconfig::SingleJoinHelpResponse join;
    // The three calls run in the order written, because a braced list is evaluated from left to
    // right.
    const std::vector<absl::Status> answers = {
        stand.Through(ctx, Method(kNodes, "DownloadCert"), req, [&] { return nodes.DownloadCert(ctx, req, cert); }),
        stand.Through(ctx, Method(kNodes, "JoinHelp"), req, [&] { return nodes.JoinHelp(ctx, req, help); }),
        stand.Through(ctx, Method(kConfigs, "JoinHelp"), guid, [&] { return configs.JoinHelp(ctx, guid, join); })};
    for (const absl::Status& st : answers) {
      if (c.passes) {
        // The case prepares no stored objects, so a passing caller may still get some other error.
        // Only a refusal would be wrong here.
        EXPECT_NE(st.code(), absl::StatusCode::kPermissionDenied) << c.name << ": " << st;
      } else {
        // The text says workspace 0 although the request carries 99, which shows that the id was
        // not read. Comparing whole statuses checks both code and message.
        EXPECT_EQ(st, absl::PermissionDeniedError("cannot to access the edge-9 cluster in 0 workspace")) << c.name;
      }
    }
    // A refusal has to come before any neighbour is asked, so refused cases count no calls at all,
    // while passing ones count at least one over the three answers.
    EXPECT_EQ(stand.Calls() > 0, c.passes) << c.name;
  }
}

// A workspace granted only namespaces of the unit's cluster reads batch
// nodes and join configurations but writes none and gets no join command
// or certificate archive.
TEST(NodeBatchServiceV1alpha1Test, NamespacesOnlyTenantGetsNoCredentialsAndWritesNothing) {
  BatchStand stand;
  // The grant covers one namespace of edge-9, not the cluster itself. Reads accept that, the calls
  // listed below do not.
  stand.workspaces->GrantNamespace(3, "edge-9", "res-apps");
  NodeBatchService nodes(stand.Deps());
  SingleJoinConfigService configs(stand.Deps());
  // Generic, because several request types share these two setters. The request is taken by value
  // and handed back filled.
  auto node = [](auto req) {
    req.set_edgeunit("unit-a");
    req.set_name("b1");
    return req;
  };
  auto config = [](auto req) {
    req.set_edgeunit("unit-a");
    req.set_name("c1");
    return req;
  };
  using Call = std::function<absl::Status(CallContext&)>;
  // Each entry pairs a label for failure output with a call. The lambdas capture the stand and the
  // services by reference, so the list must not outlive them.
  const std::vector<std::pair<std::string, Call>> writes = {
      {"nodes Create",
       [&](CallContext& ctx) {
         pb::CreateBatchNodeRequest req;
         req.set_edgeunit("unit-a");
         req.mutable_metadata()->set_name("b1");
         // Called only to mark the spec as present, though it stays empty.
         req.mutable_spec();
         pb::BatchNode resp;
         return stand.Through(ctx, Method(kNodes, "Create"), req, [&] { return nodes.Create(ctx, req, resp); });
       }},
      {"nodes Update",
       [&](CallContext& ctx) {
         auto req = node(pb::UpdateBatchNodeRequest());
         req.mutable_spec();
         pb::BatchNode resp;
         return stand.Through(ctx, Method(kNodes, "Update"), req, [&] { return nodes.Update(ctx, req, resp); });
       }},
      {"nodes Delete",
       [&](CallContext& ctx) {
         google::protobuf::Empty resp;
         const auto req = node(pb::GetBatchNodeRequest());
         return stand.Through(ctx, Method(kNodes, "Delete"), req, [&] { return nodes.Delete(ctx, req, resp); });
       }},
      {"nodes DownloadCert",
       [&](CallContext& ctx) {
         google::api::HttpBody resp;
         const auto req = node(pb::GetBatchNodeRequest());
         return stand.Through(ctx, Method(kNodes, "DownloadCert"), req,
                              [&] { return nodes.DownloadCert(ctx, req, resp); });
       }},
      {"nodes JoinHelp",
       [&](CallContext& ctx) {
         pb::JoinHelpResponse resp;
         const auto req = node(pb::GetBatchNodeRequest());
         return stand.Through(ctx, Method(kNodes, "JoinHelp"), req, [&] { return nodes.JoinHelp(ctx, req, resp); });
       }},
      {"configs Create",
       [&](CallContext& ctx) {
         joinconfig::CreateSingleJoinConfigRequest req;
         req.set_edgeunit("unit-a");
         req.mutable_metadata()->set_name("c1");
         // Without a spec, Create has a refusal of its own, "spec is required". Setting one leaves
         // the caller's reach as the only reason to refuse.
         req.mutable_spec();
         joinconfig::SingleJoinConfig resp;
         return stand.Through(ctx, Method(kConfigs, "Create"), req, [&] { return configs.Create(ctx, req, resp); });
       }},
      {"configs Update",
       [&](CallContext& ctx) {
         auto req = config(joinconfig::UpdateSingleJoinConfigRequest());
         req.mutable_spec();
         joinconfig::SingleJoinConfig resp;
         return stand.Through(ctx, Method(kConfigs, "Update"), req, [&] { return configs.Update(ctx, req, resp); });
       }},
      {"configs Delete",
       [&](CallContext& ctx) {
         google::protobuf::Empty resp;
         // Delete and JoinHelp take the same request type as Get, so one filled message shape
         // serves all three.
         const auto req = config(joinconfig::GetSingleJoinConfigRequest());
         return stand.Through(ctx, Method(kConfigs, "Delete"), req, [&] { return configs.Delete(ctx, req, resp); });
       }},
      {"configs JoinHelp",
       [&](CallContext& ctx) {
         joinconfig::SingleJoinHelpResponse resp;
         const auto req = config(joinconfig::GetSingleJoinConfigRequest());
         return stand.Through(ctx, Method(kConfigs, "JoinHelp"), req,
                              [&] { return configs.JoinHelp(ctx, req, resp); });
       }},
  };
  for (const auto& [name, call] : writes) {
    // Each call gets its own context, so nothing that one call writes into it can influence the
    // next.
    CallContext ctx = CallOf(Caller{.workspace_ids = "3"});
    EXPECT_EQ(call(ctx), absl::PermissionDeniedError("cannot to access the edge-9 cluster in 0 workspace")) << name;
  }
  // None of the nine refused calls got as far as a stub.
  EXPECT_EQ(stand.Calls(), 0);

  CallContext ctx = CallOf(Caller{.workspace_ids = "3"});
  // Set only now, since the refused calls above must not depend on stored data. Get needs a
  // configuration it can parse in order to succeed.
  stand.objects->data = kStoredConfig;
  joinconfig::SingleJoinConfig got;
  const auto get = config(joinconfig::GetSingleJoinConfigRequest());
  EXPECT_TRUE(stand.Through(ctx, Method(kConfigs, "Get"), get, [&] { return configs.Get(ctx, get, got); }).ok());
  pb::ListBatchNodeRequest list;
  list.set_edgeunit("unit-a");
  pb::ListBatchNodeResponse listed;
  // The stub's data is a single configuration and not a list of batch nodes, so the test asks only
  // that the call is not refused.
  EXPECT_NE(stand.Through(ctx, Method(kNodes, "List"), list, [&] { return nodes.List(ctx, list, listed); }).code(),
            absl::StatusCode::kPermissionDenied);
}

// JoinHelp is called directly here, without Through, so the test covers the order of the service's
// own steps: first the node lookup, then the stored configuration.
TEST(SingleJoinConfigServiceTest, AKnownNodeIsRefusedBeforeTheConfigurationIsRead) {
  BatchStand stand;
  stand.objects->data = kStoredConfig;
  SingleJoinConfigService svc(stand.Deps());
  CallContext ctx = CallOf(Caller{.platform_role = true});
  joinconfig::GetSingleJoinConfigRequest req;
  req.set_edgeunit("unit-a");
  req.set_name("c1");
  req.set_node_name("edge-node-01");
  joinconfig::SingleJoinHelpResponse resp;

  // The status the stub cluster gives for the node lookup. OK means that the node exists, and
  // joining it again is refused.
  stand.core->node_status = absl::OkStatus();
  EXPECT_EQ(svc.JoinHelp(ctx, req, resp), absl::AlreadyExistsError("node edge-node-01 already exists"));
  EXPECT_EQ(stand.objects->calls, 0);

  // A failed lookup leaves open whether the node exists, so the join stops here too. The answer
  // keeps the code Unavailable and wraps the cluster's message.
  stand.core->node_status = absl::Status(absl::StatusCode::kUnavailable, "cluster down");
  EXPECT_EQ(svc.JoinHelp(ctx, req, resp),
            absl::UnavailableError(
                "failed to get node edge-node-01, err: rpc error: code = Unavailable desc = cluster down"));

  // NotFound is the one lookup result tried here that lets the join go ahead.
  stand.core->node_status = absl::Status(absl::StatusCode::kNotFound, "nodes \"edge-node-01\" not found");
  ASSERT_TRUE(svc.JoinHelp(ctx, req, resp).ok());
  // 1740787200 is 2025-03-01T00:00:00Z in Unix seconds, the same moment as the creationTimestamp
  // in kStoredConfig, whose spec states no lifetime.
  EXPECT_EQ(resp.online().at("expiredTime"), "1740787200");
  // The match is exact, including the two spaces before --set, so a change in how the command is
  // spaced fails here.
  EXPECT_NE(resp.online().at("joinCmd").find("--edgenode-name=edge-node-01  --set"), std::string::npos)
      << resp.online().at("joinCmd");

  // Without a node name nothing is looked up.
  req.clear_node_name();
  // The counter still holds the calls made above, so the test compares the difference: one more
  // call, where a node lookup would have added a second.
  const int before = stand.core->calls;
  ASSERT_TRUE(svc.JoinHelp(ctx, req, resp).ok());
  EXPECT_EQ(stand.core->calls, before + 1) << "only the token Secret";
}

TEST(SingleJoinConfigServiceTest, WritesCarryTheTwoLabels) {
  BatchStand stand;
  stand.objects->data = kStoredConfig;
  SingleJoinConfigService svc(stand.Deps());
  CallContext ctx = CallOf(Caller{.platform_role = true});
  joinconfig::SingleJoinConfig resp;

  joinconfig::CreateSingleJoinConfigRequest create;
  create.set_edgeunit("unit-a");
  create.mutable_metadata()->set_name("c1");
  // The protocol chosen here must come back as the value of the protocol-type label.
  create.mutable_spec()->set_hubprotocol(joinconfig::quic);
  (*create.mutable_spec()->mutable_nodelabels())["vorn.io/batch"] = "mine";
  ASSERT_TRUE(svc.Create(ctx, create, resp).ok());
  // The caller asked for "vorn.io/batch" to be "mine", but the written object says "c1": the
  // service's own labels win over the caller's. The search also fixes the order of the keys.
  EXPECT_NE(stand.objects->last_written.find(
                R"("nodeLabels":{"batch-node.vorn.io/protocol-type":"quic","vorn.io/batch":"c1"})"),
            std::string::npos)
      << stand.objects->last_written;

  joinconfig::UpdateSingleJoinConfigRequest update;
  update.set_edgeunit("unit-a");
  update.set_name("c1");
  (*update.mutable_spec()->mutable_nodelabels())["zone"] = "b";
  ASSERT_TRUE(svc.Update(ctx, update, resp).ok());
  // The caller's own label "zone" is kept beside the two labels of the service. The update names
  // no protocol, and the label reads "websocket", as in kStoredConfig.
  EXPECT_NE(stand.objects->last_written.find(
                R"("nodeLabels":{"batch-node.vorn.io/protocol-type":"websocket","vorn.io/batch":"c1","zone":"b"})"),
            std::string::npos)
      << stand.objects->last_written;

  // The same request succeeded above, so the missing spec is the only thing left to refuse. An
  // absent spec is an error, unlike one that is present but empty.
  create.clear_spec();
  EXPECT_EQ(svc.Create(ctx, create, resp), absl::InvalidArgumentError("spec is required"));
  update.clear_spec();
  EXPECT_EQ(svc.Update(ctx, update, resp), absl::InvalidArgumentError("spec is required"));
}

}  // namespace
}  // namespace vorn::portune::service::batch::v1alpha1
