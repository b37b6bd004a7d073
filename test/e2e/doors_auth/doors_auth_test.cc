// Who gets in at both doors of portune, the REST gateway and the RPC port,
// through the sandbox's seeded users on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "core/v1beta1/rpc_edgeunits.client.h"
#include "google/protobuf/util/json_util.h"
#include "core/v1beta2/rpc_devices.client.h"
#include "pkg/domainobj/authn/jwt_signer.h"
#include "pkg/kubeclient/machinery/json.h"
#include "pkg/utils/grpc/http2_transport.h"
#include "system/v1alpha1/rpc_constants.client.h"
#include "test/e2e/sandbox/sandbox_run.h"
#include "test/support/bounded_wait.h"

namespace vorn::e2e {
namespace {

namespace fs = std::filesystem;
namespace k = kubeclient;
using k::Json;
namespace core = ::vorn::io::api::core;
namespace sys = ::vorn::io::api::system::v1alpha1;

// Both doors must give this same text, so it is kept in one place and compared letter for letter.
constexpr char kNoToken[] =
    "falied to list current user global roles: SDK error: code: 3, message: bad authorization string";

// Takes the "message" of a JSON error. A body that isn't JSON is returned whole, so a failed
// comparison shows what really came back; JSON without a message gives an empty string.
std::string Message(const HttpAnswer& a) {
  return Json::accept(a.body) ? Json::parse(a.body).value("message", "") : a.body;
}

// One sandbox for every test of the suite: starting it takes seconds.
class DoorsAuthTest : public ::testing::Test {
 protected:
  // Only starts the sandbox. Whether it came up is checked in SetUp, where a failure can be
  // charged to a test along with the sandbox's output.
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() / ("vorn-doors-auth-e2e-" + std::to_string(::getpid())));
    run_ = new SandboxRun(dir_->string(), "--no-stewel");
  }
  // The directory is removed after the sandbox object that was given its path, and dir_ is freed
  // last because remove_all still reads it.
  static void TearDownTestSuite() {
    delete run_;
    fs::remove_all(*dir_);
    delete dir_;
  }
  void SetUp() override {
    ASSERT_TRUE(run_->Ready()) << run_->Output();
    ASSERT_EQ(run_->Env("REST_READY"), "true") << run_->Output();
    rest_ = run_->Env("REST_URL");
    // The RPC port is reached in two ways: this gRPC channel serves the generic calls with
    // ready-made bytes, and the transport below serves the generated clients. Both are built anew
    // for each test and send no credentials of their own.
    channel_ = grpc::CreateChannel(run_->Env("GRPC_ADDRESS"), grpc::InsecureChannelCredentials());
    transport_ = utils::grpc::NewHttp2Transport(run_->Env("GRPC_ADDRESS")).value();
  }

  // A token of the seeded plain user signed with this run's key, with these
  // claims over its own.
  static std::string UserToken(const Json& claims) {
    std::ifstream in(*dir_ / "keys" / "signing-key.pem");
    std::stringstream key;
    key << in.rdbuf();
    // No expiry is set by default. A caller that wants an accepted token has to pass "exp", and
    // the test of a missing expiry relies on this.
    Json all = {{"sub", "2"}, {"preferred_username", "user"}};
    // The given claims are laid over the defaults, so a caller can also replace the subject or the
    // name.
    all.update(claims);
    auto token = domainobj::authn::SignJWT(key.str(), all, "sandbox");
    EXPECT_TRUE(token.ok()) << token.status();
    // A failed signing is reported but doesn't stop the test; the caller then goes on with an
    // empty token.
    return token.value_or("");
  }

  static core::v1beta1::ListDeviceRequest Devices(const std::string& cluster, int32_t workspace) {
    core::v1beta1::ListDeviceRequest req;
    req.set_cluster(cluster);
    req.set_namespace_("default");
    req.set_workspaceid(workspace);
    return req;
  }

  // The authorization is the whole header value, scheme included; an empty one sends no header.
  // The request is a v1beta1 message even though the client is that of v1beta2.
  absl::Status ListDevices(const core::v1beta1::ListDeviceRequest& req, const std::string& authorization) {
    utils::grpc::ClientCall ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
    if (!authorization.empty()) ctx.AddMetadata("authorization", authorization);
    core::v1beta1::ListDeviceResponse resp;
    return core::v1beta2::NewDevicesClient(transport_)->ListDevices(&ctx, req, &resp);
  }

  // A pointer tells "no header at all" (null) from "a header with a bad value", a difference the
  // tests need because the server answers the two differently.
  absl::Status GetConsts(const std::string* authorization) {
    utils::grpc::ClientCall ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
    if (authorization != nullptr) ctx.AddMetadata("authorization", *authorization);
    sys::types::ConstsResponse resp;
    return sys::NewConstantsClient(transport_)->Get(&ctx, google::protobuf::Empty(), &resp);
  }

  // A call of any method of the RPC port, its request given as JSON.
  grpc::Status CallJson(const std::string& full_method, const std::string& json, const std::string& token) {
    // Turns an RPC path into a descriptor name: "/vorn.io.api.system.v1alpha1.Constants/Get" loses
    // its leading slash, and the remaining slash becomes a dot, giving
    // "vorn.io.api.system.v1alpha1.Constants.Get".
    std::string dotted = full_method.substr(1);
    dotted[dotted.find('/')] = '.';
    // The generated pool knows only the services whose generated code is linked into this test, so
    // a new method may need its header included and its library linked first.
    const auto* method = google::protobuf::DescriptorPool::generated_pool()->FindMethodByName(dotted);
    EXPECT_NE(method, nullptr) << full_method;
    // The expectation above doesn't end the function, so this return keeps the null descriptor
    // from being used.
    if (method == nullptr) return grpc::Status(grpc::StatusCode::INTERNAL, "no such method");
    std::unique_ptr<google::protobuf::Message> request(
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(method->input_type())->New());
    EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(json, request.get()).ok()) << json;
    std::string bytes;
    // Serializing this way needs every required field set. A request that lacks one on purpose has
    // to go through CallBytes instead.
    request->SerializeToString(&bytes);
    return CallBytes(full_method, bytes, token);
  }

  // A call of any method of the RPC port with its request's bytes as given;
  // with no token, none is sent.
  grpc::Status CallBytes(const std::string& full_method, const std::string& bytes, const std::string& token) {
    grpc::Slice slice(bytes);
    // The generic stub takes the request as raw bytes, so a test can send what no generated client
    // would.
    grpc::ByteBuffer send(&slice, 1), answer;
    grpc::GenericStub stub(channel_);
    grpc::CompletionQueue cq;
    auto ctx = std::make_unique<grpc::ClientContext>();
    ctx->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
    // The scheme is added here, so callers pass the bare token, unlike in ListDevices and
    // GetConsts.
    if (!token.empty()) ctx->AddMetadata("authorization", "Bearer " + token);
    auto call = stub.PrepareUnaryCall(ctx.get(), full_method, send, &cq);
    // The prepared call does nothing until it is started, and Finish only asks for the outcome to
    // be written later.
    call->StartCall();
    grpc::Status status;
    call->Finish(&answer, &status, reinterpret_cast<void*>(1));
    void* tag = nullptr;
    bool ok = false;
    // Blocks until that outcome is in; status and answer are not filled before this returns. The
    // deadline bounds the wait, and as there is just one operation on the queue, the tag needs no
    // check.
    cq.Next(&tag, &ok);
    return status;
  }

  // For gRPC's own stubs and for our clients alike.
  template <class Call>
  static std::unique_ptr<Call> Direct(const std::string& token) {
    // Held by pointer because gRPC's context can be neither copied nor moved. Callers pass get()
    // of the temporary, which lives until the end of the full expression and so for the whole
    // blocking call.
    auto ctx = std::make_unique<Call>();
    ctx->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
    ctx->AddMetadata("authorization", "Bearer " + token);
    return ctx;
  }

  // The sandbox is shared by the suite and therefore static, while the address, channel and
  // transport below belong to one test.
  static fs::path* dir_;
  static SandboxRun* run_;
  std::string rest_;
  std::shared_ptr<grpc::Channel> channel_;
  std::shared_ptr<utils::grpc::UnaryTransport> transport_;
};
fs::path* DoorsAuthTest::dir_;
SandboxRun* DoorsAuthTest::run_;

TEST_F(DoorsAuthTest, WholeClusterGrantReachesItsNamespacesAndServicesJudgeTheirOwnVersions) {
  const std::string user = run_->Env("USER_TOKEN");
  // Workspace 1 holds edge-1 whole: every namespace of it, on every version.
  for (const std::string path : {"/apis/core.vorn.io/v1beta2/workspaces/1/clusters/edge-1/namespaces/default/devices",
                                 "/apis/core.vorn.io/v1beta2/clusters/edge-1/namespaces/default/devices",
                                 "/apis/core.vorn.io/v1beta1/clusters/edge-1/namespaces/default/devices"}) {
    // The first path names the workspace and the other two don't, yet all must be let through by
    // the same grant.
    HttpAnswer a = HttpCall("GET", rest_ + path, "", user);
    EXPECT_EQ(a.status, 200) << path << ": " << a.body;
  }
  // The same read at the RPC port, so that the grant is shown to hold without the gateway in
  // front.
  absl::Status direct = ListDevices(Devices("edge-1", 1), "Bearer " + user);
  EXPECT_TRUE(direct.ok()) << direct.message();

  // A cluster outside the user's workspaces: the v1beta2 service refuses
  // with the request's workspace, the gateway (v1beta1) for all of them.
  HttpAnswer scoped =
      HttpCall("GET", rest_ + "/apis/core.vorn.io/v1beta2/workspaces/1/clusters/c9/namespaces/default/devices", "", user);
  EXPECT_EQ(scoped.status, 403) << scoped.body;
  EXPECT_EQ(Message(scoped), "cannot to access the c9 cluster in 1 workspace") << scoped.body;
  absl::Status scoped_direct = ListDevices(Devices("c9", 1), "Bearer " + user);
  // The RPC port gives the same refusal as a status code, with the text unchanged from the REST
  // answer.
  EXPECT_EQ(scoped_direct.code(), absl::StatusCode::kPermissionDenied);
  EXPECT_EQ(scoped_direct.message(), "cannot to access the c9 cluster in 1 workspace");
  HttpAnswer gateway = HttpCall("GET", rest_ + "/apis/core.vorn.io/v1beta1/clusters/c9/namespaces/default/devices", "", user);
  EXPECT_EQ(gateway.status, 403) << gateway.body;
  // The v1beta1 path carries no workspace, so the text says 0 where the refusals above say 1. The
  // number tells which check refused.
  EXPECT_EQ(Message(gateway), "cannot to access the c9 cluster in 0 workspace") << gateway.body;
}

TEST_F(DoorsAuthTest, NoTokenAndBadTokensAtBothDoors) {
  const std::string consts = rest_ + "/apis/system.vorn.io/v1alpha1/consts";
  HttpAnswer none = HttpCall("GET", consts);
  // A missing token is answered with 500 and not with 401, which is kept for tokens that are
  // present but not accepted.
  EXPECT_EQ(none.status, 500) << none.body;
  // The whole body is compared, down to the newline that ends it.
  EXPECT_EQ(none.body, std::string("{\"message\":\"") + kNoToken + "\"}\n");
  absl::Status none_direct = GetConsts(nullptr);
  EXPECT_EQ(none_direct.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(none_direct.message(), kNoToken);

  // Present but not good: 401 with the reason.
  const auto in_an_hour = std::chrono::duration_cast<std::chrono::seconds>(
                              (std::chrono::system_clock::now() + std::chrono::hours(1)).time_since_epoch())
                              .count();
  // The control for what follows: the same helper with an expiry is accepted, so the refusal below
  // is due to the missing "exp" and to nothing else in the token or its signature.
  ASSERT_EQ(HttpCall("GET", consts, "", UserToken({{"exp", in_an_hour}})).status, 200);
  const std::string no_exp = UserToken(Json::object());
  HttpAnswer never_expires = HttpCall("GET", consts, "", no_exp);
  EXPECT_EQ(never_expires.status, 401) << never_expires.body;
  EXPECT_EQ(Message(never_expires), "invalid token: missing exp") << never_expires.body;
  const std::string bearer = "Bearer " + no_exp;
  absl::Status never_expires_direct = GetConsts(&bearer);
  EXPECT_EQ(never_expires_direct.code(), absl::StatusCode::kUnauthenticated);
  EXPECT_EQ(never_expires_direct.message(), "invalid token: missing exp");
  // A header with the scheme alone counts as present but not good, so it must not fall into the
  // no-token case above.
  const std::string scheme_only = "Bearer";
  EXPECT_EQ(GetConsts(&scheme_only).code(), absl::StatusCode::kUnauthenticated);
}

// A caller whose token carries many groups is served alike at both doors:
// the RPC port takes header lists as large as the REST door takes headers.
// The token is as long as the REST door takes in one field, about 64 KiB.
TEST_F(DoorsAuthTest, ALongTokenIsTakenAtBothDoors) {
  const auto in_an_hour = std::chrono::duration_cast<std::chrono::seconds>(
                              (std::chrono::system_clock::now() + std::chrono::hours(1)).time_since_epoch())
                              .count();
  // The longest token that fits: 65535 - 2 - 7 = 65526 bytes, where 7 is the length of "Bearer "
  // with its space.
  constexpr size_t kLongest = 0xffff - 2 - std::string_view("Bearer ").size();
  Json groups = Json::array();
  for (int i = 0; i < 2000; ++i) groups.push_back("group-" + std::to_string(i));
  // The length of a signed token can't be set directly, so a padding claim is adjusted until the
  // result lands at most 64 bytes below the limit.
  std::string pad;
  std::string token;
  // Base64 takes three bytes of claims to four of token.
  for (int round = 0; round < 20 && (token.size() > kLongest || token.size() + 64 < kLongest); ++round) {
    // The first round signs without padding, just to measure how long the token is with its
    // groups.
    if (!token.empty()) {
      // Aims 32 bytes below the limit, the middle of the accepted range. A token of 40526 bytes
      // leaves 65526 - 32 - 40526 = 24968, so the padding grows by 24968 * 3 / 4 = 18726 bytes,
      // which encode to about the length wanted.
      const long room = static_cast<long>(kLongest) - 32 - static_cast<long>(token.size());
      // A token that came out too long gives a negative room and the padding shrinks, but never
      // below zero.
      pad.resize(std::max<long>(0, static_cast<long>(pad.size()) + room * 3 / 4), 'p');
    }
    token = UserToken({{"exp", in_an_hour}, {"groups", groups}, {"pad", pad}});
    ASSERT_FALSE(token.empty());
  }
  // The loop also ends after 20 rounds without a fit, so the length is checked here before
  // anything is concluded from the answers.
  ASSERT_LE(token.size(), kLongest);
  // At least 65337 bytes, so the request really comes near the limit and doesn't pass merely by
  // being short.
  ASSERT_GT(token.size(), 64u * 1024 - 200);
  HttpAnswer rest = HttpCall("GET", rest_ + "/apis/system.vorn.io/v1alpha1/consts", "", token);
  // Only the start of the body is printed, to keep a failure readable.
  EXPECT_EQ(rest.status, 200) << rest.body.substr(0, 300);
  const grpc::Status direct = CallJson("/vorn.io.api.system.v1alpha1.Constants/Get", "{}", token);
  EXPECT_TRUE(direct.ok()) << direct.error_code() << " " << direct.error_message();
  // The same connection serves the next caller.
  const grpc::Status next = CallJson("/vorn.io.api.system.v1alpha1.Constants/Get", "{}", run_->Env("USER_TOKEN"));
  EXPECT_TRUE(next.ok()) << next.error_message();
}

TEST_F(DoorsAuthTest, EncodedSlashSeparatesPathSegments) {
  const std::string admin = run_->Env("ADMIN_TOKEN");
  const std::string units = rest_ + "/apis/core.vorn.io/v1beta1/edgeunits";
  // The unit is written through the gateway but read from a cache, which is why the loop below
  // waits up to about ten seconds for it.
  HttpAnswer created = HttpCall(
      "POST", units, R"({"metadata":{"name":"u1"},"spec":{"clusterRef":"edge-1","kubeedgeVersion":"v1.17.0"}})", admin);
  ASSERT_EQ(created.status, 200) << created.body;
  HttpAnswer plain;
  for (int i = 0; i < 100; ++i) {  // the unit reaches the informer cache soon after
    plain = HttpCall("GET", units + "/u1/addons", "", admin);
    if (plain.status == 200) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(plain.status, 200) << plain.body;
  // Makes sure the reference answer really comes from the addons route; otherwise the comparison
  // below could match two equally wrong answers.
  ASSERT_TRUE(Json::accept(plain.body) && Json::parse(plain.body).contains("addons")) << plain.body;
  // Percent encoding allows both cases of the hexadecimal digits, so both must be decoded.
  for (const char* encoded : {"/u1%2Faddons", "/u1%2faddons"}) {
    HttpAnswer a = HttpCall("GET", units + encoded, "", admin);
    EXPECT_EQ(a.status, 200) << encoded << ": " << a.body;
    // Taken as one segment, the path would ask for a unit named "u1/addons". Equal bodies show
    // that it was split into the unit and its addons.
    EXPECT_EQ(a.body, plain.body) << encoded;
  }
}

// Edge-unit reads are answered where the request was read: each caller
// still gets its own answer, the same at both doors. A sandbox of its own:
// a cluster holds one unit, and the suite above makes one on edge-1.
class CacheAnsweredReadsTest : public DoorsAuthTest {};

// The derived fixture inherits the suite set-up, which googletest runs again for it. The first
// suite has been torn down by then, so the shared static pointers and the directory, named by the
// same process id, are free to be reused.
TEST_F(CacheAnsweredReadsTest, EachCallerGetsItsOwnAnswerAtBothDoors) {
  const std::string admin = run_->Env("ADMIN_TOKEN");
  const std::string user = run_->Env("USER_TOKEN");
  const std::string units = rest_ + "/apis/core.vorn.io/v1beta1/edgeunits";
  // The user's workspace holds edge-1; no workspace reaches edge-2.
  for (const auto& [name, cluster] : {std::pair{"cached-own", "edge-1"}, std::pair{"cached-far", "edge-2"}}) {
    const Json unit = {{"apiVersion", "core.vorn.io/v1beta1"},
                       {"kind", "EdgeUnit"},
                       {"metadata", {{"name", name}}},
                       {"spec", {{"clusterRef", cluster}, {"kubeedgeVersion", "v1.17.0"}, {"manageType", "internal"}}}};
    // Written straight to the management cluster's API, not through portune. A 409 means that the
    // unit is there already, which is just as good.
    HttpAnswer made = HttpCall("POST", run_->Env("KUBE_URL") + "/apis/core.vorn.io/v1beta1/edgeunits", unit.dump());
    ASSERT_TRUE(made.status == 201 || made.status == 409) << made.body;
    // Waits up to about 30 seconds for the unit to show at the gateway, asking as the
    // administrator because the user is never let through to cached-far. A timeout is not reported
    // here but by the reads below.
    for (int i = 0; i < 300 && HttpCall("GET", units + "/" + name, "", admin).status != 200; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  auto edge_units = core::v1beta1::NewEdgeUnitsClient(transport_);

  HttpAnswer own_admin = HttpCall("GET", units + "/cached-own", "", admin);
  ASSERT_EQ(own_admin.status, 200) << own_admin.body;
  // The user asks right after the administrator for the same unit. The bodies must be equal, since
  // the workspace grant changes who may read the unit and not what is read.
  HttpAnswer own_user = HttpCall("GET", units + "/cached-own", "", user);
  EXPECT_EQ(own_user.status, 200) << own_user.body;
  EXPECT_EQ(own_user.body, own_admin.body);
  core::v1beta1::EdgeUnitNameRequest own;
  own.set_name("cached-own");
  for (const std::string* token : {&admin, &user}) {
    core::v1beta1::EdgeUnit got;
    absl::Status st = edge_units->GetEdgeUnit(Direct<utils::grpc::ClientCall>(*token).get(), own, &got);
    ASSERT_TRUE(st.ok()) << st;
    EXPECT_EQ(got.metadata().name(), "cached-own");
    EXPECT_EQ(got.spec().clusterref(), "edge-1");
  }

  // The administrator's polling has already been answered for this unit, so the 403 shows that an
  // earlier success is not handed on to another caller.
  HttpAnswer far_user = HttpCall("GET", units + "/cached-far", "", user);
  EXPECT_EQ(far_user.status, 403) << far_user.body;
  core::v1beta1::EdgeUnitNameRequest far;
  far.set_name("cached-far");
  core::v1beta1::EdgeUnit far_got;
  absl::Status far_direct = edge_units->GetEdgeUnit(Direct<utils::grpc::ClientCall>(user).get(), far, &far_got);
  EXPECT_EQ(far_direct.code(), absl::StatusCode::kPermissionDenied);
  // The text is taken from the REST answer and not written out, so the two doors are held to each
  // other.
  EXPECT_EQ(far_direct.message(), Message(far_user));
  core::v1beta1::EdgeUnit far_admin;
  // The unit exists and can be read at this door, so the user's refusal was about permission.
  EXPECT_TRUE(edge_units->GetEdgeUnit(Direct<utils::grpc::ClientCall>(admin).get(), far, &far_admin).ok());

  // The administrator lists both units, the user only the one it reaches.
  const std::map<const std::string*, std::vector<std::string>> want = {{&admin, {"cached-far", "cached-own"}},
                                                                       {&user, {"cached-own"}}};
  core::v1beta1::EdgeUnitListRequest list;
  list.set_page(-1);
  // Both units start with this prefix, so the search keeps anything else in the sandbox out of the
  // comparison.
  list.set_search("cached-");
  // The map is ordered by the addresses of the tokens, so who comes first is not fixed; the checks
  // of one caller must not depend on the other's.
  for (const auto& [token, names] : want) {
    HttpAnswer rest = HttpCall("GET", units + "?page=-1&search=cached-", "", *token);
    ASSERT_EQ(rest.status, 200) << rest.body;
    std::vector<std::string> rest_names;
    for (const Json& item : Json::parse(rest.body).value("items", Json::array())) {
      rest_names.push_back(item.value("metadata", Json::object()).value("name", ""));
    }
    core::v1beta1::EdgeUnitListResponse direct;
    absl::Status st = edge_units->ListEdgeUnit(Direct<utils::grpc::ClientCall>(*token).get(), list, &direct);
    ASSERT_TRUE(st.ok()) << st;
    std::vector<std::string> direct_names;
    for (const auto& item : direct.items()) direct_names.push_back(item.metadata().name());
    // The order of the items is not part of the contract checked here, but a missing or additional
    // name fails the match.
    EXPECT_THAT(rest_names, ::testing::UnorderedElementsAreArray(names)) << rest.body;
    EXPECT_THAT(direct_names, ::testing::UnorderedElementsAreArray(names));
  }
}

// Text that is not UTF-8 is the caller's fault at either door: refused as
// such, and never forwarded to the member cluster.
TEST_F(DoorsAuthTest, TextThatIsNotUtf8IsRefusedAtBothDoors) {
  const std::string admin = run_->Env("ADMIN_TOKEN");
  const std::string core = rest_ + "/apis/core.vorn.io/v1alpha1/clusters/";
  // Three different ways to break UTF-8, each in another path parameter: %FF occurs in no valid
  // text, %C3 opens a two-byte character whose second byte is absent, and %ED%A0%80 encodes the
  // surrogate U+D800, which UTF-8 forbids.
  const struct {
    const char* path;
    const char* parameter;
  } paths[] = {
      {"edge%FF1/namespaces/default/services", "cluster"},
      {"edge-1/namespaces/default/services/web%C3", "name"},
      {"edge-1/namespaces/def%ED%A0%80/configmaps", "namespace"},
  };
  for (const auto& p : paths) {
    SCOPED_TRACE(p.path);
    HttpAnswer a = HttpCall("GET", core + p.path, "", admin);
    EXPECT_EQ(a.status, 400) << a.body;
    ASSERT_TRUE(Json::accept(a.body)) << a.body;
    // Code 3 is gRPC's INVALID_ARGUMENT, the counterpart of HTTP 400.
    EXPECT_EQ(Json::parse(a.body).value("code", 0), 3) << a.body;
    // Only the beginning is compared. It names the parameter at fault, so a refusal for some other
    // reason would not match.
    EXPECT_THAT(Message(a), ::testing::StartsWith(std::string("type mismatch, parameter: ") + p.parameter +
                                                  ", error: invalid UTF-8 in string field "));
  }
  const std::string bearer = "Bearer " + admin;
  // The same kind of bad byte inside a message. Here decoding fails before there is a parameter to
  // name, so the status is INTERNAL and not code 3 as at the gateway.
  absl::Status direct = ListDevices(Devices("edge\xff", 1), bearer);
  EXPECT_EQ(direct.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(direct.message(),
            "grpc: error unmarshalling request: string field contains invalid UTF-8");
}

// A request that does not decode is answered so before its caller is judged.
// The parser's own line about it (a proto2 required field missing, as an
// empty creation time in an object's metadata) stays out of the log, where
// any caller without a token could keep one a second.
TEST_F(DoorsAuthTest, ARequestMissingARequiredFieldIsAnsweredSoAndNotLogged) {
  const std::string method = "/vorn.io.api.batch.v1alpha2.ImagePrePullJobs/Create";
  const auto* type = google::protobuf::DescriptorPool::generated_pool()
                         ->FindMethodByName("vorn.io.api.batch.v1alpha2.ImagePrePullJobs.Create")
                         ->input_type();
  std::unique_ptr<google::protobuf::Message> request(
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(type)->New());
  // This request is still complete: the creation time is absent, and an absent optional message
  // asks for none of its required fields.
  ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(
                  R"({"edgeunit":"unit-1","workspaceId":1,"metadata":{"name":"j1"},"spec":{}})", request.get())
                  .ok());
  // Asking reflection for a mutable sub-message creates it. The creation time is then present but
  // empty, and so lacks its required "timestamp", which JSON parsing would not have let through.
  google::protobuf::Message* metadata =
      request->GetReflection()->MutableMessage(request.get(), type->FindFieldByName("metadata"));
  metadata->GetReflection()->MutableMessage(metadata, metadata->GetDescriptor()->FindFieldByName("creationTimestamp"));
  // Confirms that the request is incomplete as intended; otherwise the test would check nothing.
  ASSERT_FALSE(request->IsInitialized());
  // The partial form is needed because the ordinary one demands that all required fields are set.
  // The bytes then go out through CallBytes, not CallJson.
  const std::string bytes = request->SerializePartialAsString();
  // The first token sends no header, the second one that could never be accepted. The same
  // decoding error for both shows that the token hasn't been looked at yet.
  for (const std::string token : {"", "not-a-token"}) {
    const grpc::Status got = CallBytes(method, bytes, token);
    EXPECT_EQ(got.error_code(), grpc::StatusCode::INTERNAL) << token;
    EXPECT_EQ(got.error_message(),
              "grpc: error unmarshalling request: proto: required field vorn.io.api.common.v1alpha1.Timestamp.timestamp "
              "not set")
        << token;
  }

  // A line the server logs after those calls, on the same stream: a handler's
  // error naming what it did not find.
  const std::string marker = "after-missing-required-" + std::to_string(::getpid());
  const grpc::Status missing =
      CallJson("/vorn.io.api.core.v1beta1.EdgeUnits/GetEdgeUnit", R"({"name":")" + marker + R"("})",
               run_->Env("ADMIN_TOKEN"));
  EXPECT_EQ(missing.error_code(), grpc::StatusCode::NOT_FOUND) << missing.error_message();
  std::string log;
  EXPECT_TRUE(testsupport::WaitUntil([&] {
    // The file is opened and read anew on each try, because the server keeps adding to it.
    std::ifstream in(*dir_ / "logs" / "portune.log");
    log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return log.find(marker) != std::string::npos;
  })) << log;
  EXPECT_EQ(log.find("missing required fields"), std::string::npos) << log;
}

// The workspace viewer of workspace 1 may read edge nodes, not create them:
// neither a method the gateway serves no route of, checked on its primary
// binding, nor the join credentials behind a read route.
TEST_F(DoorsAuthTest, AViewerGetsNeitherUnroutedWritesNorJoinCredentials) {
  // The cases below all fail at the permission check, so the unit, nodes and job they name need
  // not exist.
  const std::string viewer = run_->Env("USER_TOKEN");
  const std::string lacks_create = "the current user has no vorn.edgenode.create permission";
  const std::string lacks_delete = "the current user has no vorn.edgenode.delete permission";
  struct Direct {
    std::string method, json, refusal;
  };
  // DownloadCert and JoinHelp only read, yet are refused for lacking the create permission,
  // because what they return lets a node join. Delete is the one case here that names another
  // permission.
  for (const Direct& c : std::vector<Direct>{
           {"/vorn.io.api.batch.v1alpha2.ImagePrePullJobs/Create",
            R"({"edgeunit":"unit-1","workspaceId":1,"metadata":{"name":"j1"},"spec":{}})", lacks_create},
           {"/vorn.io.api.batch.v1alpha2.ImagePrePullJobs/Delete", R"({"edgeunit":"unit-1","name":"j1","workspaceId":1})",
            lacks_delete},
           {"/vorn.io.api.batch.v1alpha1.BatchNodes/DownloadCert", R"({"edgeunit":"unit-1","name":"b1"})", lacks_create},
           {"/vorn.io.api.batch.v1alpha1.BatchNodes/JoinHelp", R"({"edgeunit":"unit-1","name":"b1"})", lacks_create},
           {"/vorn.io.api.batch.v1alpha2.BatchNodes/DownloadCert",
            R"({"edgeunit":"unit-1","name":"b1","workspaceId":1})", lacks_create},
           {"/vorn.io.api.batch.v1alpha1.SingleJoinConfigs/JoinHelp", R"({"edgeunit":"unit-1","name":"s1"})",
            lacks_create},
       }) {
    const grpc::Status got = CallJson(c.method, c.json, viewer);
    EXPECT_EQ(got.error_code(), grpc::StatusCode::PERMISSION_DENIED) << c.method << ": " << got.error_message();
    EXPECT_EQ(got.error_message(), c.refusal) << c.method;
  }
  // These are plain GET requests, so a check that went by the HTTP method alone would let a viewer
  // through.
  for (const std::string path : {"/apis/batch.vorn.io/v1alpha1/edgeunits/unit-1/batch-nodes/b1/cert",
                                 "/apis/batch.vorn.io/v1alpha1/edgeunits/unit-1/batch-nodes/b1/join-help",
                                 "/apis/batch.vorn.io/v1alpha2/workspaces/1/edgeunits/unit-1/batch-nodes/b1/join-help",
                                 "/apis/batch.vorn.io/v1alpha1/edgeunits/unit-1/join-config/s1/guid"}) {
    HttpAnswer a = HttpCall("GET", rest_ + path, "", viewer);
    EXPECT_EQ(a.status, 403) << path << ": " << a.body;
    // The same text as at the RPC port, so both doors apply the same permission to these methods.
    EXPECT_EQ(Message(a), lacks_create) << path;
  }
  // The administrator still gets past both checks to the service.
  const grpc::Status admin = CallJson("/vorn.io.api.batch.v1alpha1.BatchNodes/JoinHelp",
                                      R"({"edgeunit":"unit-1","name":"b1"})", run_->Env("ADMIN_TOKEN"));
  // Any other outcome will do, an error from the service included: the test only asks whether the
  // administrator gets past the permission check.
  EXPECT_NE(admin.error_code(), grpc::StatusCode::PERMISSION_DENIED) << admin.error_message();
}

// A namespace tenant of edge-1 (workspace 13 holds only its namespace
// res-apps) cannot write a kind the member cluster serves cluster-scoped by
// naming its own namespace, nor reach another namespace by naming it only in
// the object or by naming none, at either door; quarn hears of none of it.
TEST_F(DoorsAuthTest, ANamespaceTenantIsHeldToItsNamespaceAtBothDoors) {
  const std::string tenant = run_->Env("TOKEN_TENANT");
  const std::string control = run_->Env("QUARN_CONTROL_URL");
  // Empties the journal so that it can be expected empty at the end. Dividing by 100 accepts every
  // status from 200 to 299.
  ASSERT_EQ(HttpCall("DELETE", control + "/calls").status / 100, 2);
  // The workspace is 0 because none of the requests answered with this text names one.
  const std::string cluster_text = "cannot to access the edge-1 cluster in 0 workspace";
  // The tenant's own namespace is named beside the data, while the object inside is of a
  // cluster-scoped kind. If the namespace alone were judged, the request would be let through.
  const std::string binding =
      R"({"namespace":"res-apps","data":"{\"kind\":\"ClusterRoleBinding\",\"metadata\":{\"name\":\"b\"}}"})";
  HttpAnswer rest = HttpCall(
      "POST", rest_ + "/apis/core.vorn.io/v1alpha2/clusters/edge-1/gvr/rbac.authorization.k8s.io/v1/clusterrolebindings/json",
      binding, tenant);
  EXPECT_EQ(rest.status, 403) << rest.body;
  EXPECT_EQ(Message(rest), cluster_text);
  struct Direct {
    std::string method, json, refusal;
  };
  // Which refusal is expected follows from where a namespace is found. One named only inside the
  // object is judged and refused by name; with a cluster-scoped resource or no namespace at all,
  // the whole cluster is what the tenant would need.
  for (const Direct& c : std::vector<Direct>{
           {"/vorn.io.api.core.v1alpha2.CustomResources/CreateCustomResourceByJSON",
            R"({"cluster":"edge-1","namespace":"res-apps","group":"rbac.authorization.k8s.io","version":"v1",)"
            R"("resource":"clusterrolebindings","data":"{}"})",
            cluster_text},
           {"/vorn.io.api.batch.v1alpha1.EdgeApp/CreateEdgeApplication",
            R"({"cluster":"edge-1","namespace":"","metadata":{"name":"a","namespace":"default"}})",
            "cannot to access the default namespace in edge-1 clsuter"},
           {"/vorn.io.api.core.v1beta2.Devices/CreateDevice",
            R"({"cluster":"edge-1","namespace":"","metadata":{"name":"d","namespace":"default"},"spec":{}})",
            "cannot to access the default namespace in edge-1 clsuter"},
           {"/vorn.io.api.batch.v1alpha1.EdgeApp/GetEdgeApplication", R"({"cluster":"edge-1","name":"a"})",
            cluster_text},
           {"/vorn.io.api.core.v1alpha1.CloudShell/CreateCloudShell", R"({"cluster":"edge-1","type":"bash"})",
            cluster_text},
       }) {
    const grpc::Status got = CallJson(c.method, c.json, tenant);
    EXPECT_EQ(got.error_code(), grpc::StatusCode::PERMISSION_DENIED) << c.method << ": " << got.error_message();
    EXPECT_EQ(got.error_message(), c.refusal) << c.method;
  }
  // The cloud shell request again, now at the gateway: it names no namespace, so it too is
  // measured against the whole cluster.
  HttpAnswer shell = HttpCall("POST", rest_ + "/apis/core.vorn.io/v1alpha1/cloudshells",
                              R"({"cluster":"edge-1","type":"bash"})", tenant);
  EXPECT_EQ(shell.status, 403) << shell.body;
  EXPECT_EQ(Message(shell), cluster_text);
  const Json calls = Json::parse(HttpCall("GET", control + "/calls").body);
  // The journal was emptied at the start and every request since was refused, so one entry would
  // mean that a refusal came too late.
  EXPECT_TRUE(calls.empty()) << calls.dump();
}

}  // namespace
}  // namespace vorn::e2e
