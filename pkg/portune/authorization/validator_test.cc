#include "pkg/portune/authorization/validator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <thread>

#include "pkg/portune/authorization/access_decision.h"
#include "pkg/portune/authorization/call_authorizer.h"
#include "pkg/portune/authorization/caller_reach.h"
#include "pkg/portune/grpcgateway/middleware/authorize.h"
#include "pkg/portune/grpcgateway/mux/serve_mux.h"
#include "pkg/portune/grpcgateway/mux/route_table.h"
#include "pkg/portune/grpcgateway/testdata/gateway_fixture.pb.h"
#include "pkg/portune/grpcgateway/testdata/recording_writer.h"
#include "pkg/portune/testing/fake_authz.h"
#include "pkg/portune/testing/fake_workspace_sdk.h"
#include "pkg/utils/textconv/base64url.h"
#include "test/support/bounded_wait.h"

namespace vorn::portune::authorization {
namespace {

namespace wstypes = ::ombrix::api::wssdk::v1alpha1::types;
using portune::testing::FakeConfigMapReader;
using portune::testing::FakeTokenVerifier;
using portune::testing::FakeWorkspaceSDK;
using grpcgateway::testing::MakeRequest;
using grpcgateway::testing::RecordingWriter;
namespace fx = ::vorn::io::test::gateway::v1;
namespace mux = grpcgateway::mux;

constexpr char kTable[] = R"(
apiPermissions:
- url: /apis/test.vorn.io/v1/clusters/{}/items
  permission: item.list
  method: get
- url: /apis/test.vorn.io/v1/clusters/{}/items/{}
  permission: item.get
  method: get
)";

// Waits (bounded) until the sync task has made `n` load attempts.
void WaitForAttempts(const OmbrixValidation& v, uint64_t n) {
  for (int i = 0; i < 500 && v.Attempts() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_GE(v.Attempts(), n);
}

// The pipeline's authorization step in front of a handler that answers
// an empty message, after its own reach check when given one, as a
// workspace-scoped service makes.
struct AuthorizingUpstream final : mux::Upstream {
  absl::Status Invoke(const mux::Route& route, domainobj::keys::CallContext& ctx, const google::protobuf::Message& request,
                      google::protobuf::Message&, grpcserver::interceptor::RestHandOff& hand_off) override {
    absl::StatusOr<domainobj::access::CompiledQuestion> question = authorizer->Compile(*route.method);
    if (!question.ok()) return question.status();
    if (absl::Status st = authorizer->Authorize(*question, request, ctx, &hand_off.match); !st.ok()) {
      hand_off.refused = true;
      return st;
    }
    if (service_reach) {
      if (absl::Status st = validator->VerifyReach(*service_reach, ctx); !st.ok()) return st;
    }
    reached = true;
    metadata = ctx.metadata;
    return absl::OkStatus();
  }
  std::shared_ptr<CallAuthorizer> authorizer;
  std::shared_ptr<IValidator> validator;
  std::optional<domainobj::access::AskedQuestion> service_reach;
  bool reached = false;
  domainobj::keys::CallMetadata metadata;
};

class AuthzTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cm_ = std::make_shared<FakeConfigMapReader>();
    sdk_ = std::make_shared<FakeWorkspaceSDK>();
    sdk_->SetUser("admin", {.global_roles = {"admin"}});
    sdk_->SetUser("platform", {.global_roles = {"viewer"}, .global_grants = {"item.list"}});
    sdk_->SetUser("plain", {.workspaces = {1, 2, 3}, .workspace_grants = {{3, {"item.list"}}}});
    sdk_->SetResources(1, {{"c1", "", "cluster"}});
    sdk_->SetResources(3, {{"ns1", "c3", "cluster-namespace"}});
    ASSERT_TRUE(mux_.RegisterService(*fx::Item::descriptor()->file()->FindServiceByName("Items")).ok());
  }

  void Start(absl::StatusOr<std::string> config) {
    cm_->Set(std::move(config));
    validation_ = std::make_shared<OmbrixValidation>(APIPermissionStore(cm_, "vorn-system", "api-permission-config"),
                                                     portune::testing::GatewayView(sdk_), verifier_,
                                                     ValidationOptions{.sync_interval = std::chrono::hours(1),
                                                                       .retry = {.initial = std::chrono::hours(1),
                                                                                 .cap = std::chrono::hours(1)}});
    WaitForAttempts(*validation_, 1);
  }

  struct Result {
    int status;
    std::string body;
    bool reached;
    domainobj::keys::CallMetadata metadata;
    std::string www_authenticate;
  };

  // The call as the gateway and the pipeline's authorization step see it:
  // a routed request is authorized once decoded, on the route it matched;
  // any other by the gateway's layer. Reaching the upstream or the path's
  // own answer (Swagger, 404) counts as reached.
  Result Do(const std::string& target, const std::string& user = "", std::string method = "GET") {
    std::vector<utils::httpserver::Header> headers;
    if (!user.empty()) headers.push_back({"Authorization", "  Bearer " + user + " "});
    auto req = MakeRequest(method, target, "", headers);
    mux::RouteMatch match;
    RecordingWriter w;
    grpcgateway::middleware::Exchange ex{req, &w, req.path};
    ex.outcome = mux_.Match(req.method, req.path, &match);
    ex.match = &match;
    upstream_->authorizer = std::make_shared<CallAuthorizer>(validation_);
    upstream_->validator = validation_;
    upstream_->reached = false;
    Result r{0, "", false, {}};
    grpcgateway::middleware::Handler h = grpcgateway::middleware::AuthorizeUnrouted(upstream_->authorizer)(
        [&](grpcgateway::middleware::Exchange& e) {
          if (e.outcome != mux::MatchOutcome::kMatched) {
            r.reached = true;
            return;
          }
          mux_.Serve(e.request, *e.writer, e.outcome, *e.match, e.metadata);
          r.reached = upstream_->reached;
          r.metadata = upstream_->metadata;
        });
    h(ex);
    r.status = w.Status();
    r.body = w.body();
    r.www_authenticate = std::string(w.GetHeader("WWW-Authenticate"));
    return r;
  }


  std::shared_ptr<FakeConfigMapReader> cm_;
  std::shared_ptr<FakeWorkspaceSDK> sdk_;
  std::shared_ptr<FakeTokenVerifier> verifier_ = std::make_shared<FakeTokenVerifier>();
  std::shared_ptr<OmbrixValidation> validation_;
  std::shared_ptr<AuthorizingUpstream> upstream_ = std::make_shared<AuthorizingUpstream>();
  mux::ServeMux mux_{upstream_};
};

constexpr char kItems[] = "/apis/test.vorn.io/v1/clusters/c3/items";

TEST_F(AuthzTest, Refusals) {
  Start(std::string(kTable));
  struct Case {
    std::string name, target, user;
    int status;
    std::string body;
  };
  for (const Case& c : std::vector<Case>{
           {"no grant", "/apis/test.vorn.io/v1/clusters/c3/items/n1", "plain", 403,
            "{\"message\":\"the current user has no item.get permission\"}\n"},
           {"no Authorization header", kItems, "", 500,
            "{\"message\":\"falied to list current user global roles: SDK error: code: 3, message: bad authorization "
            "string\"}\n"},
           {"forged token", kItems, "forged", 401, "{\"message\":\"invalid token: signature mismatch\"}\n"},
           {"expired token", kItems, "expired", 401, "{\"message\":\"invalid token: token is expired\"}\n"},
           {"unknown user", kItems, "nobody", 500,
            "{\"message\":\"falied to list current user global roles: SDK error: code: 3, message: jwt token does "
            "not exist user id\"}\n"},
           {"cluster outside the caller's workspaces", "/apis/test.vorn.io/v1/clusters/c9/items", "plain", 403,
            "{\"message\":\"cannot to access the c9 cluster in 0 workspace\"}\n"},
           {"platform role without the global grant", "/apis/test.vorn.io/v1/clusters/c3/items/n1", "platform", 403,
            "{\"message\":\"the current user has no item.get permission\"}\n"},
       }) {
    SCOPED_TRACE(c.name);
    Result r = Do(c.target, c.user);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_FALSE(r.reached);
  }
  // The gateway's own 401 challenges the caller as a service's
  // Unauthenticated answer does; other refusals do not.
  EXPECT_EQ(Do(kItems, "forged").www_authenticate, "invalid token: signature mismatch");
  EXPECT_EQ(Do("/apis/test.vorn.io/v1/nowhere", "expired").www_authenticate, "invalid token: token is expired");
  EXPECT_EQ(Do("/apis/test.vorn.io/v1/clusters/c9/items", "plain").www_authenticate, "");
}

TEST_F(AuthzTest, Grants) {
  Start(std::string(kTable));
  Result admin = Do("/apis/test.vorn.io/v1/clusters/any/items/n1", "admin");
  ASSERT_TRUE(admin.reached);
  EXPECT_THAT(admin.metadata.Values("is-admin"), ::testing::ElementsAre("true"));
  EXPECT_THAT(admin.metadata.Values("is-platform-role"), ::testing::ElementsAre("true"));
  EXPECT_THAT(admin.metadata.Values("workspaces-ids"), ::testing::ElementsAre(""));

  // Only the third workspace grants it: three checks.
  Result plain = Do(kItems, "plain");
  ASSERT_TRUE(plain.reached) << plain.body;
  EXPECT_EQ(sdk_->workspace_checks(), 3);
  EXPECT_THAT(plain.metadata.Values("is-admin"), ::testing::ElementsAre("false"));
  EXPECT_THAT(plain.metadata.Values("workspaces-ids"), ::testing::ElementsAre("1,2,3"));

  EXPECT_TRUE(Do(kItems, "platform").reached);
  // Unlisted routes stay open.
  EXPECT_TRUE(Do("/apis/test.vorn.io/v1/phases/1", "plain").reached);
  // Swagger files and probes are not checked.
  EXPECT_TRUE(Do("/swagger/index.html").reached);
}

// "plain" holds c1 whole in workspace 1, whose role grants nothing, and
// item.list in workspace 3, which holds c3/ns1: the permission counts only
// where workspace 3 reaches.
TEST_F(AuthzTest, APermissionCountsWhereTheReachComesFrom) {
  Start(std::string(kTable));
  Result far = Do("/apis/test.vorn.io/v1/clusters/c1/items", "plain");
  EXPECT_EQ(far.status, 403);
  EXPECT_EQ(far.body, "{\"message\":\"cannot to access the c1 cluster in 0 workspace\"}\n");
  EXPECT_FALSE(far.reached);
  // Reach is judged first, on every workspace: outside them all the text is
  // the reach's whatever the permission.
  EXPECT_EQ(Do("/apis/test.vorn.io/v1/clusters/c9/items/n1", "plain").body,
            "{\"message\":\"cannot to access the c9 cluster in 0 workspace\"}\n");
  Result near = Do(kItems, "plain");
  ASSERT_TRUE(near.reached) << near.body;
}

// A call that names a workspace is judged on that workspace alone where it
// reaches what the call names: its role there must grant the route (and the
// right to create edge nodes for join credentials), whatever the caller's
// other workspaces grant. Where it does not reach it, or the caller cannot
// see it, no other workspace's role acts there: the step lets the call on
// and the named workspace's own reach check refuses it, naming it.
TEST_F(AuthzTest, ANamedWorkspaceGrantsTheRouteOnItsOwn) {
  sdk_->SetUser("plain", {.workspaces = {1, 2, 3},
                          .workspace_grants = {{1, {"item.list"}}, {2, {"vorn.edgenode.create"}}, {3, {"item.list"}}}});
  sdk_->SetResources(2, {{"c2", "", "cluster"}});
  // Kept decisions too: one made in one workspace stands for no other.
  sdk_->answers_version = wstypes::AnswersVersion{1, 1, 1, 1, 1};
  Start(std::string(kTable));
  const std::vector<std::string> items = {"", "apis", "test.vorn.io", "v1", "clusters", "c3", "items"};
  const std::vector<std::string> item = {"", "apis", "test.vorn.io", "v1", "clusters", "c3", "items", "i"};
  const std::vector<std::string> unlisted = {"", "apis", "test.vorn.io", "v1", "phases", "1"};
  const auto request_for = [](const std::string& user, int64_t workspace, const std::string& cluster, bool join,
                              const std::vector<std::string>& path) {
    return AccessRequest{.method = "GET",
                         .path_segments = path,
                         .authorization = "Bearer " + user,
                         .join_credentials = join,
                         .workspace_id = workspace,
                         .named = {.asks = true, .workspace_id = workspace, .cluster = cluster}};
  };
  const auto authorize = [&](const AccessRequest& request, std::shared_ptr<const domainobj::keys::Caller>* caller) {
    domainobj::keys::CallMetadata identity;
    return AuthorizeAccess(*validation_, request, &identity, caller);
  };
  // What the named workspace's own reach check then answers.
  const auto reach_in = [&](const std::shared_ptr<const domainobj::keys::Caller>& caller, int64_t workspace,
                            const std::string& cluster) {
    domainobj::keys::CallContext call;
    call.metadata.Add("authorization", "Bearer plain");
    call.identity =
        std::make_shared<const domainobj::keys::CallIdentity>(caller, domainobj::keys::CallReach{.workspace_id = workspace});
    return validation_->VerifyReach(
        domainobj::access::AskedQuestion{.asks = true, .workspace_id = workspace, .cluster = cluster}, call);
  };
  struct Case {
    std::string name, user;
    int64_t workspace;
    std::string cluster;  // what the call names
    bool join;
    std::vector<std::string> path;
    std::string refusal;  // "" when let through
    std::string reach;    // the named workspace's reach check, when let through
  };
  const std::string no_list = "the current user has no item.list permission";
  for (const Case& c : std::vector<Case>{
           {"granted there", "plain", 3, "c3", false, items, "", ""},
           {"granted there, not reaching", "plain", 3, "c1", false, items, "", "cannot to access the c1 cluster in 3 workspace"},
           {"reaching there, granted in others only", "plain", 2, "c2", false, items, no_list, ""},
           {"granted there, asked again", "plain", 3, "c3", false, items, "", ""},
           {"reaching there, granted in others only, asked again", "plain", 2, "c2", false, items, no_list, ""},
           {"not reaching there, granted in others only", "plain", 2, "c1", false, items, "",
            "cannot to access the c1 cluster in 2 workspace"},
           {"a workspace the caller cannot see", "plain", 9, "c1", false, items, "",
            "cannot to access the c1 cluster in 9 workspace"},
           {"granted nowhere", "plain", 2, "c1", false, item, "the current user has no item.get permission", ""},
           {"granted nowhere, a workspace the caller cannot see", "plain", 9, "c1", false, item,
            "the current user has no item.get permission", ""},
           {"no workspace named", "plain", 0, "", false, items, "", ""},
           {"an unlisted route", "plain", 2, "c2", false, unlisted, "", ""},
           {"join credentials granted in another workspace", "plain", 3, "c3", true, items,
            "the current user has no vorn.edgenode.create permission", ""},
           {"join credentials granted in another workspace, not reaching", "plain", 3, "c1", true, items, "",
            "cannot to access the c1 cluster in 3 workspace"},
           {"a global role", "platform", 2, "c2", false, items, "", ""},
           {"an administrator", "admin", 2, "c2", true, items, "", ""},
       }) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<const domainobj::keys::Caller> caller;
    const absl::Status st = authorize(request_for(c.user, c.workspace, c.cluster, c.join, c.path), &caller);
    if (!c.refusal.empty()) {
      EXPECT_EQ(st.code(), absl::StatusCode::kPermissionDenied);
      EXPECT_EQ(st.message(), c.refusal);
      continue;
    }
    ASSERT_TRUE(st.ok()) << st;
    if (c.reach.empty() || c.user != "plain") continue;
    const absl::Status far = reach_in(caller, c.workspace, c.cluster);
    EXPECT_EQ(far.code(), absl::StatusCode::kPermissionDenied);
    EXPECT_EQ(far.message(), c.reach);
  }

  // Let through in workspace 3, the call reaches what 3 holds: c1, which
  // workspace 1 holds and grants the route in, is refused naming 3.
  std::shared_ptr<const domainobj::keys::Caller> caller;
  ASSERT_TRUE(authorize(request_for("plain", 3, "c3", false, items), &caller).ok());
  ASSERT_NE(caller, nullptr);
  EXPECT_EQ(caller->acting_workspaces, std::optional<std::vector<int64_t>>(std::vector<int64_t>{3}));
  EXPECT_EQ(reach_in(caller, 3, "c1").message(), "cannot to access the c1 cluster in 3 workspace");
  EXPECT_TRUE(reach_in(caller, 3, "c3").ok());
  // Let on in workspace 2, which does not reach c1: workspace 1's role
  // acts nowhere in 2.
  ASSERT_TRUE(authorize(request_for("plain", 2, "c1", false, items), &caller).ok());
  EXPECT_FALSE(reach_in(caller, 2, "c2").ok());
}

// The whole decision for a call that names workspace W, as the step and
// then the named workspace's own reach check answer it: whether W's role
// grants the route, what W holds of what the call names, what the call
// names, and whether it reads or writes. The caller's workspace 5 grants
// every route and holds c5 whole; "elsewhere" is c9 whole. Where W's role
// does not grant the route, no role of another workspace acts in W: what
// W reaches is refused at the step with the permission text, what it does
// not reach by its own record's text. A call naming nothing in a W that
// holds nothing is let through by W's record: a read answers what that
// record gives (nothing), as where W's role grants it; a write would act
// on workspace 5's role, and is refused at the step.
TEST_F(AuthzTest, ACallNamingAWorkspaceIsJudgedOnThatWorkspaceAlone) {
  constexpr char kRoutes[] = R"(
apiPermissions:
- url: /apis/test.vorn.io/v1/items
  permission: item.list
  method: get
- url: /apis/test.vorn.io/v1/items
  permission: item.create
  method: post
)";
  const std::set<std::string> both = {"item.list", "item.create"};
  const std::vector<int64_t> seen = {1, 2, 3, 4, 5};
  sdk_->SetUser("granted", {.workspaces = seen,
                            .workspace_grants = {{1, both}, {2, both}, {3, both}, {4, both}, {5, both}}});
  sdk_->SetUser("other", {.workspaces = seen, .workspace_grants = {{5, both}}});
  sdk_->SetUser("none", {.workspaces = seen});
  sdk_->SetResources(1, {{"c1", "", "cluster"}});
  sdk_->SetResources(2, {{"other", "c1", "cluster-namespace"}});
  sdk_->SetResources(3, {{"c9", "", "cluster"}});
  sdk_->SetResources(4, {});
  sdk_->SetResources(5, {{"c5", "", "cluster"}});
  // Kept decisions too: a read's stands for no write.
  sdk_->answers_version = wstypes::AnswersVersion{1, 1, 1, 1, 1};
  Start(std::string(kRoutes));

  using domainobj::access::Operation;
  enum class Names { kNamespace, kCluster, kNothing };
  enum Where { kAnswers, kAtStep, kInService };
  struct Outcome {
    Where where = kAnswers;
    std::string text;
  };
  const auto at_step = [](bool write) {
    return Outcome{kAtStep, write ? "the current user has no item.create permission"
                                  : "the current user has no item.list permission"};
  };
  const auto in_service = [](std::string text) { return Outcome{kInService, std::move(text)}; };
  struct Holding {
    std::string name;
    int64_t workspace;
  };
  const std::vector<Holding> holdings = {
      {"holds what the call names", 1}, {"holds the cluster through another namespace", 2},
      {"holds something elsewhere", 3}, {"holds nothing", 4},
      {"cannot be seen", 99},
  };
  // What W's own record answers a call it does not grant: nothing where it
  // reaches what is named (the step refuses first).
  const auto own_record = [](int64_t w, Names names, bool write) -> std::optional<std::string> {
    const std::string cluster = absl::StrCat("cannot to access the c1 cluster in ", w, " workspace");
    switch (w) {
      case 1: return std::nullopt;
      case 2:
        if (names == Names::kNamespace) return "cannot to access the default namespace in c1 clsuter";
        if (names == Names::kCluster && write) return cluster;
        return std::nullopt;
      case 3: return names == Names::kNothing ? std::nullopt : std::optional<std::string>(cluster);
      default: return names == Names::kNothing ? std::nullopt : std::optional<std::string>(cluster);
    }
  };
  for (const std::string user : {"granted", "other", "none"}) {
    for (const Holding& h : holdings) {
      for (Names names : {Names::kNamespace, Names::kCluster, Names::kNothing}) {
        for (bool write : {false, true}) {
          // The expected answer.
          Outcome want;
          const bool grants = user == "granted" && h.workspace != 99;
          const std::optional<std::string> refused = own_record(h.workspace, names, write);
          const bool holds_nothing = h.workspace == 4 || h.workspace == 99;
          if (user == "none") {
            want = at_step(write);
          } else if (grants) {
            if (refused) want = in_service(*refused);
          } else if (refused) {
            want = in_service(*refused);
          } else if (names != Names::kNothing || !holds_nothing || write) {
            want = at_step(write);
          }
          // The call.
          const int64_t w = h.workspace;
          domainobj::access::AskedQuestion named{.asks = true, .workspace_id = w};
          if (names != Names::kNothing) named.cluster = "c1";
          if (names == Names::kNamespace) named.namespaces = {"default"};
          named.op = names == Names::kNamespace ? (write ? Operation::kWriteNamespaced : Operation::kReadNamespaced)
                                                : (write ? Operation::kWriteClusterScoped : Operation::kReadClusterScoped);
          const AccessRequest request{.method = write ? "POST" : "GET",
                                      .path_segments = {"", "apis", "test.vorn.io", "v1", "items"},
                                      .authorization = "Bearer " + user,
                                      .workspace_id = w,
                                      .named = named,
                                      .reads = !write};
          for (int again = 0; again < 2; ++again) {
            SCOPED_TRACE(absl::StrCat(user, " in ", w, " which ", h.name, ", naming ",
                                      names == Names::kNamespace ? "a namespace"
                                      : names == Names::kCluster ? "a cluster"
                                                                 : "nothing",
                                      write ? ", writes" : ", reads", again ? ", asked again" : ""));
            domainobj::keys::CallMetadata identity;
            std::shared_ptr<const domainobj::keys::Caller> caller;
            const absl::Status step = AuthorizeAccess(*validation_, request, &identity, &caller);
            if (want.where == kAtStep) {
              EXPECT_EQ(step.code(), absl::StatusCode::kPermissionDenied) << step;
              EXPECT_EQ(step.message(), want.text);
              continue;
            }
            ASSERT_TRUE(step.ok()) << step;
            domainobj::keys::CallContext call;
            call.metadata.Add("authorization", "Bearer " + user);
            call.identity = std::make_shared<const domainobj::keys::CallIdentity>(
                caller, domainobj::keys::CallReach{.workspace_id = w, .op = named.op});
            const absl::Status reach = validation_->VerifyReach(named, call);
            if (want.where == kInService) {
              EXPECT_EQ(reach.code(), absl::StatusCode::kPermissionDenied) << reach;
              EXPECT_EQ(reach.message(), want.text);
              continue;
            }
            EXPECT_TRUE(reach.ok()) << reach;
            if (names != Names::kNothing) continue;
            // A list shows what W holds, and only that.
            GatewayResourceSource source(*portune::testing::GatewayView(sdk_));
            auto grants = domainobj::access::GrantsOf(call, source, w);
            ASSERT_TRUE(grants.ok()) << grants.status();
            std::vector<std::string> shown = domainobj::access::HeldClusters(**grants, w);
            std::vector<std::string> held;
            if (w == 1 || w == 2) held = {"c1"};
            if (w == 3) held = {"c9"};
            EXPECT_EQ(shown, held);
          }
        }
      }
    }
  }
}

TEST_F(AuthzTest, EncodedSlashCannotDodgeTheEntry) {
  Start(std::string(kTable));
  // The encoded slash separates for the table as for the router: this is
  // GetItem, and its entry applies.
  Result r = Do("/apis/test.vorn.io/v1/clusters/c3%2Fitems/n1", "platform");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "{\"message\":\"the current user has no item.get permission\"}\n");
}

TEST_F(AuthzTest, UnavailableUntilTheFirstLoad) {
  Start(absl::UnavailableError("connection refused"));
  Result r = Do(kItems, "admin");
  EXPECT_EQ(r.status, 503);
  EXPECT_FALSE(r.reached);
  cm_->Set(std::string(kTable));
  validation_->Tick();
  WaitForAttempts(*validation_, 2);
  EXPECT_TRUE(Do(kItems, "admin").reached);
}

// Nothing is judged without a table: a failed first load is tried again
// on its own, soon, until one succeeds; after that only the ticks reload.
TEST_F(AuthzTest, AFailedFirstLoadIsRetriedUntilOneSucceeds) {
  cm_->Set(absl::UnavailableError("connection refused"));
  std::stop_source process;
  validation_ = std::make_shared<OmbrixValidation>(
      APIPermissionStore(cm_, "vorn-system", "api-permission-config"), portune::testing::GatewayView(sdk_), verifier_,
      ValidationOptions{.sync_interval = std::chrono::hours(1),
                        .retry = {.initial = std::chrono::milliseconds(1), .cap = std::chrono::milliseconds(4)},
                        .stop = process.get_token()});
  WaitForAttempts(*validation_, 3);
  EXPECT_FALSE(validation_->Ready());
  EXPECT_EQ(Do(kItems, "admin").status, 503);
  cm_->Set(std::string(kTable));
  std::stop_source unused;
  ASSERT_TRUE(validation_->WaitUntilReady(unused.get_token()));
  EXPECT_EQ(validation_->Table()->items.size(), 2u);
  EXPECT_TRUE(Do(kItems, "admin").reached);
  // Loaded, a changed table waits for the tick: many retry pauses later
  // the loaded one is still in force.
  cm_->Set(std::string("apiPermissions: []"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(validation_->Table()->items.size(), 2u);
  validation_->Tick();
  for (int i = 0; i < 500 && !validation_->Table()->items.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(validation_->Table()->items.empty());
  process.request_stop();
}

// The first load's retries, as the process makes them: the pauses double
// from 0.8 s and stay at 30 s, so a store that is back is tried within 30 s
// however long it was away; once loaded, only the sync interval reloads.
TEST_F(AuthzTest, FirstLoadRetryPausesDoubleUpToThirtySeconds) {
  using namespace std::chrono_literals;
  cm_->Set(absl::UnavailableError("connection refused"));
  auto clock = std::make_shared<kubeclient::FakeClock>();
  ValidationOptions options;
  options.clock = clock;
  validation_ = std::make_shared<OmbrixValidation>(APIPermissionStore(cm_, "vorn-system", "api-permission-config"),
                                                   portune::testing::GatewayView(sdk_), verifier_, options);
  std::vector<kubeclient::Clock::Duration> pauses;
  for (int i = 0; i < 10; ++i) {
    const std::optional<kubeclient::Clock::Duration> pause = clock->WaitForPause(testsupport::WaitBound());
    ASSERT_TRUE(pause) << "no pause after load " << i + 1;
    // The load before this pause, and none during it.
    EXPECT_EQ(validation_->Attempts(), static_cast<uint64_t>(i + 1));
    pauses.push_back(*pause);
    if (i < 9) clock->Advance(*pause);
  }
  EXPECT_EQ(pauses, (std::vector<kubeclient::Clock::Duration>{800ms, 1600ms, 3200ms, 6400ms, 12800ms, 25600ms, 30s,
                                                              30s, 30s, 30s}));
  EXPECT_FALSE(validation_->Ready());
  // The store is back during a pause: the try at its end loads the table.
  cm_->Set(std::string(kTable));
  clock->Advance(pauses.back());
  std::stop_source unused;
  ASSERT_TRUE(validation_->WaitUntilReady(unused.get_token()));
  EXPECT_EQ(clock->WaitForPause(testsupport::WaitBound()), kubeclient::Clock::Duration(kAPIPermissionsSyncIntervalTime));
}

// A wait for the first load ends with the process's stop, the table or not.
TEST_F(AuthzTest, AWaitForTheFirstLoadEndsOnStop) {
  Start(absl::UnavailableError("connection refused"));
  std::stop_source stop;
  std::optional<bool> ready;
  std::jthread waiter([&] { ready = validation_->WaitUntilReady(stop.get_token()); });
  stop.request_stop();
  waiter.join();
  EXPECT_EQ(ready, false);
  // Loaded, a wait returns at once, stopped or not.
  cm_->Set(std::string(kTable));
  validation_->Tick();
  WaitForAttempts(*validation_, 2);
  EXPECT_TRUE(validation_->WaitUntilReady(stop.get_token()));
}

TEST_F(AuthzTest, ReloadAtTheNextTickKeepsTheLastGoodTable) {
  Start(std::string(kTable));
  EXPECT_FALSE(Do("/apis/test.vorn.io/v1/clusters/c3/items/n1", "plain").reached);
  cm_->Set(std::string("apiPermissions: []"));
  // Not before the tick.
  EXPECT_FALSE(Do("/apis/test.vorn.io/v1/clusters/c3/items/n1", "plain").reached);
  validation_->Tick();
  WaitForAttempts(*validation_, 2);
  EXPECT_TRUE(Do("/apis/test.vorn.io/v1/clusters/c3/items/n1", "plain").reached);

  cm_->Set(std::string(kTable));
  validation_->Tick();
  WaitForAttempts(*validation_, 3);
  cm_->Set(std::string("apiPermissions: ["));
  validation_->Tick();
  WaitForAttempts(*validation_, 4);
  EXPECT_EQ(validation_->Table()->items.size(), 2u);
  EXPECT_FALSE(Do("/apis/test.vorn.io/v1/clusters/c3/items/n1", "plain").reached);
}

TEST_F(AuthzTest, DirectCallsAreAuthorizedOnThePrimaryBinding) {
  Start(std::string(kTable));
  CallAuthorizer authorizer(validation_);
  const auto* method = fx::Item::descriptor()->file()->FindServiceByName("Items")->FindMethodByName("GetItem");
  fx::GetItemRequest req;
  req.set_cluster("c3");
  req.set_name("n1");
  req.set_workspaceid(5);

  const absl::StatusOr<domainobj::access::CompiledQuestion> question = authorizer.Compile(*method);
  ASSERT_TRUE(question.ok()) << question.status();
  ASSERT_FALSE(question->bindings.empty());
  const AccessRequest ar = CallAuthorizer::AccessRequestFor(*question, &question->bindings.front(), req);
  EXPECT_EQ(ar.method, "GET");
  EXPECT_EQ(ar.path_segments, (std::vector<std::string>{"", "apis", "test.vorn.io", "v1", "clusters", "c3", "items", "n1"}));
  EXPECT_EQ(ar.reach.cluster, "c3");

  // No token at all (no value, or blanks only) answers as at the REST door.
  for (bool blank_value : {false, true}) {
    domainobj::keys::CallContext none;
    if (blank_value) none.metadata.Add("authorization", "  ");
    const absl::Status st = authorizer.Authorize(*question, req, none, nullptr);
    EXPECT_EQ(st.code(), absl::StatusCode::kInternal);
    EXPECT_EQ(st.message(), "falied to list current user global roles: SDK error: code: 3, message: bad authorization string");
  }

  domainobj::keys::CallContext forged;
  forged.metadata.Add("authorization", "Bearer forged");
  EXPECT_EQ(authorizer.Authorize(*question, req, forged, nullptr).message(), "invalid token: signature mismatch");

  domainobj::keys::CallContext plain;
  plain.metadata.Add("authorization", "Bearer plain");
  const absl::Status refused = authorizer.Authorize(*question, req, plain, nullptr);
  EXPECT_EQ(refused.code(), absl::StatusCode::kPermissionDenied);
  EXPECT_EQ(refused.message(), "the current user has no item.get permission");

  domainobj::keys::CallContext admin;
  admin.metadata.Add("authorization", "Bearer admin");
  ASSERT_TRUE(authorizer.Authorize(*question, req, admin, nullptr).ok());
  EXPECT_THAT(admin.metadata.Values("is-admin"), ::testing::ElementsAre("true"));
  // The door resolves the caller once and hands it on typed.
  ASSERT_NE(admin.identity->caller, nullptr);
  EXPECT_TRUE(admin.identity->caller->admin);
  EXPECT_EQ(admin.identity->caller->authorization, "Bearer admin");
  EXPECT_EQ(forged.identity->caller, nullptr);

  // A token with claims: the caller carries its user name and groups.
  const std::string jwt = "e30." +
                          utils::textconv::EncodeRawURLBase64(
                              R"({"sub":"u-7","preferred_username":"alice","groups":["ops","dev"]})") +
                          ".c2ln";
  sdk_->SetUser(jwt, {.global_roles = {"admin"}});
  domainobj::keys::CallContext named;
  named.metadata.Add("authorization", "Bearer " + jwt);
  ASSERT_TRUE(authorizer.Authorize(*question, req, named, nullptr).ok());
  ASSERT_NE(named.identity->caller, nullptr);
  EXPECT_EQ(named.identity->caller->user, "alice");
  EXPECT_THAT(named.identity->caller->groups, ::testing::ElementsAre("ops", "dev"));
  EXPECT_EQ(admin.identity->caller->user, "");
}

// A client's next call alike is let through as the last one was, without
// asking the SDK again, for as long as what the decision rests on stays
// the same: the SDK's answers, the permission table, the token's validity.
TEST_F(AuthzTest, AKeptDecisionStandsUntilWhatItRestsOnChanges) {
  sdk_->answers_version = wstypes::AnswersVersion{1, 1, 1, 1, 1};
  Start(std::string(kTable));
  // The service asks its own reach: the grants it builds are kept with
  // the decision too.
  upstream_->service_reach =
      domainobj::access::AskedQuestion{.asks = true, .workspace_id = 3, .cluster = "c3", .namespaces = {"ns1"}};
  const auto identity = [](const Result& r) {
    std::vector<std::string> out;
    for (const char* key : {"is-admin", "is-platform-role", "workspaces-ids"}) {
      for (std::string_view v : r.metadata.Values(key)) out.push_back(std::string(key) + "=" + std::string(v));
    }
    return out;
  };
  Result first = Do(kItems, "plain");
  ASSERT_TRUE(first.reached) << first.body;
  EXPECT_EQ(sdk_->workspace_checks(), 3);
  const size_t asked = sdk_->Calls().size();
  Result again = Do(kItems, "plain");
  ASSERT_TRUE(again.reached) << again.body;
  EXPECT_EQ(sdk_->Calls().size(), asked);
  EXPECT_EQ(identity(again), identity(first));
  // Another route, another token: decided afresh.
  EXPECT_FALSE(Do("/apis/test.vorn.io/v1/clusters/c3/items/n1", "plain").reached);
  EXPECT_TRUE(Do(kItems, "platform").reached);
  EXPECT_GT(sdk_->Calls().size(), asked);

  // The namespace the service checks goes from the workspace: the answers
  // move, and the service's own check refuses.
  sdk_->SetResources(3, {{"ns9", "c3", "cluster-namespace"}});
  sdk_->answers_version = wstypes::AnswersVersion{1, 1, 1, 2, 1};
  EXPECT_EQ(Do(kItems, "plain").body,
            "{\"code\":7,\"message\":\"cannot to access the ns1 namespace in c3 clsuter\",\"details\":[]}");
  sdk_->SetResources(3, {{"ns1", "c3", "cluster-namespace"}});
  sdk_->answers_version = wstypes::AnswersVersion{1, 1, 1, 3, 1};
  EXPECT_TRUE(Do(kItems, "plain").reached);

  // The grant goes: the SDK's answers move, and the same call is refused.
  sdk_->SetUser("plain", {.workspaces = {1, 2, 3}});
  sdk_->answers_version = wstypes::AnswersVersion{1, 1, 2, 1, 1};
  Result refused = Do(kItems, "plain");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "{\"message\":\"the current user has no item.list permission\"}\n");
  // No refusal is kept: the grant back, the call goes through on the same answers.
  sdk_->SetUser("plain", {.workspaces = {1, 2, 3}, .workspace_grants = {{3, {"item.list"}}}});
  EXPECT_TRUE(Do(kItems, "plain").reached);
  EXPECT_TRUE(Do(kItems, "plain").reached);

  // A new table names a permission the caller lacks.
  cm_->Set(std::string(R"(
apiPermissions:
- url: /apis/test.vorn.io/v1/clusters/{}/items
  permission: item.purge
  method: get
)"));
  validation_->Tick();
  WaitForAttempts(*validation_, 2);
  EXPECT_EQ(Do(kItems, "plain").body, "{\"message\":\"the current user has no item.purge permission\"}\n");

  // A token let through before is refused once it no longer verifies.
  EXPECT_TRUE(Do(kItems, "admin").reached);
  EXPECT_TRUE(Do(kItems, "admin").reached);
  verifier_->Expire("Bearer admin");
  Result expired = Do(kItems, "admin");
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.body, "{\"message\":\"invalid token: token is expired\"}\n");
}

// Without a reading of the SDK's answers nothing is kept: each call asks.
TEST_F(AuthzTest, NoDecisionIsKeptWithoutAReadingOfTheAnswers) {
  Start(std::string(kTable));
  ASSERT_TRUE(Do(kItems, "plain").reached);
  ASSERT_TRUE(Do(kItems, "plain").reached);
  EXPECT_EQ(sdk_->workspace_checks(), 6);
}

TEST_F(AuthzTest, EachTokenNamesItsOwnCallerWhenSeenAgain) {
  Start(std::string(kTable));
  // More tokens than a thread keeps callers of, read in rounds from several
  // threads, among them tokens whose claims do not all read and tokens
  // that differ in one character.
  std::vector<std::string> tokens;
  for (int i = 0; i < 12; ++i) {
    tokens.push_back("Bearer e30." +
                     utils::textconv::EncodeRawURLBase64(R"({"preferred_username":"u)" + std::to_string(i) +
                                                         R"(","sub":")" + std::to_string(i) + R"(","groups":["g)" +
                                                         std::to_string(i) + R"("]})") +
                     ".c2ln");
  }
  tokens.push_back("Bearer e30." + utils::textconv::EncodeRawURLBase64(R"({"sub":"no-name"})") + ".c2ln");
  tokens.push_back("Bearer a.b");
  auto check = [&](size_t i) {
    const AccessRequest request{.method = "GET", .path_segments = {"", "apis"}, .authorization = tokens[i]};
    domainobj::keys::CallMetadata identity;
    domainobj::keys::CallContext asking;
    (void)validation_->GetUserResource(request, &identity, asking);
    ASSERT_NE(asking.identity->caller, nullptr) << i;
    EXPECT_EQ(asking.identity->caller->authorization, tokens[i]);
    EXPECT_EQ(asking.identity->caller->verified, i < 12) << i;
    if (i < 12) {
      EXPECT_EQ(asking.identity->caller->user, "u" + std::to_string(i));
      EXPECT_EQ(asking.identity->caller->id, std::to_string(i));
      EXPECT_EQ(asking.identity->caller->groups, std::vector<std::string>{"g" + std::to_string(i)});
    } else {
      EXPECT_TRUE(asking.identity->caller->user.empty()) << i;
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        for (size_t k = 0; k < tokens.size(); ++k) check((k * (t + 1) + round) % tokens.size());
        check(round % 3);  // one seen again at once
      }
    });
  }
  for (auto& th : threads) th.join();
}

}  // namespace
}  // namespace vorn::portune::authorization
