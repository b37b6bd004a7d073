/*
 * Drives a running gateway over HTTP and checks what comes back: status, headers and body, the
 * metadata the upstream received and the number of access log lines. Most tests share a fixture
 * that must be started first, since its client needs the port of the running stand; an echoing
 * upstream takes the place of the real call pipeline. The thread test builds its own stand around
 * an upstream that notes which thread each call ran on. The last two tests need no server and
 * check the listener's settings and the path cleaning directly.
 */
#include "pkg/portune/grpcgateway/grpc_gateway.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "pkg/portune/grpcgateway/testdata/echo_upstream.h"
#include "pkg/portune/grpcgateway/testdata/http_client.h"
#include "pkg/portune/testing/rest_stand.h"
#include "pkg/utils/httpserver/usable_cores.h"

namespace vorn::portune::grpcgateway {
namespace {

using testing::EchoUpstream;
using testing::HttpClient;

// Names a permission for the GET of a single item and nothing for the list. That difference lets
// the user "plain" list items but not get one.
constexpr char kTable[] = R"(
apiPermissions:
- url: /apis/test.vorn.io/v1/clusters/{}/items/{}
  permission: item.get
  method: get
)";

// Users and resources are set before the stand starts, and the tests call StartGateway themselves
// because the Swagger setting is fixed once the routes are built.
class GatewayTest : public ::testing::Test {
 protected:
  // "Missing-v1" names a service that the descriptor pool does not know. RegisterAllServer skips
  // such a row with a warning, so the start must still succeed with the routes of "Items-v1"
  // alone.
  void StartGateway(bool swagger) {
    stand_.sdk()->SetUser("admin", {.global_roles = {"Admin"}});
    stand_.sdk()->SetUser("plain", {.workspaces = {1}});
    stand_.sdk()->SetResources(1, {{"c1", "", "cluster"}});
    upstream_ = std::make_shared<EchoUpstream>();
    domainobj::config::GRPCGatewayConfig cfg;
    cfg.swagger = swagger;
    const absl::Status started = stand_.Start(
        {.services = {{"Items-v1", "vorn.io.test.gateway.v1.Items"}, {"Missing-v1", "vorn.io.test.gateway.v1.Nothing"}},
         .permission_table = kTable,
         .gateway = cfg,
         .access_log =
             [this](const std::string& line) {
               std::lock_guard lock(mu_);
               log_lines_.push_back(line);
             },
         .upstream = upstream_});
    ASSERT_TRUE(started.ok()) << started;
    client_ = std::make_unique<HttpClient>(stand_.port());
  }

  size_t LogLines() {
    std::lock_guard lock(mu_);
    return log_lines_.size();
  }

  // Guards log_lines_, which the access log callback fills on the gateway's threads while a test
  // reads the count.
  std::mutex mu_;
  std::vector<std::string> log_lines_;
  std::shared_ptr<EchoUpstream> upstream_;
  std::unique_ptr<HttpClient> client_;
  // Declared last, so destroyed first: the callback given to it uses mu_ and log_lines_, which
  // must outlive it.
  portune::testing::RestStand stand_;
};

// Calls of a method answered from caches run on the listener's I/O threads,
// the others on workers: no thread serves both, and every answer is right.
TEST(GatewayThreads, CallsAnsweredFromCachesStayOnTheIoThreads) {
  struct Upstream final : mux::Upstream {
    absl::Status Invoke(const mux::Route& route, domainobj::keys::CallContext& ctx, const google::protobuf::Message& request,
                        google::protobuf::Message& response, grpcserver::interceptor::RestHandOff& hand_off) override {
      {
        std::lock_guard lock(mu);
        (AnswersFromCaches(route) ? at_once : handed_off).insert(std::this_thread::get_id());
      }
      return echo.Invoke(route, ctx, request, response, hand_off);
    }
    // The route handler asks this before it serves a matched call: true keeps the call on the I/O
    // thread, false hands it to a worker. Invoke uses the same answer to choose the set for its
    // thread id.
    bool AnswersFromCaches(const mux::Route& route) override { return route.method->name() == "ListItems"; }
    EchoUpstream echo;
    std::mutex mu;
    std::set<std::thread::id> at_once, handed_off;
  };
  auto upstream = std::make_shared<Upstream>();
  portune::testing::RestStand stand;
  stand.sdk()->SetUser("admin", {.global_roles = {"Admin"}});
  ASSERT_TRUE(stand
                  .Start({.services = {{"Items-v1", "vorn.io.test.gateway.v1.Items"}},
                          .permission_table = kTable,
                          .access_log = [](const std::string&) {},
                          .upstream = upstream})
                  .ok());
  // One list per client thread, so the threads append without a lock; the lists are read after the
  // joins.
  std::vector<std::vector<std::string>> wrong(4);
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([&, t] {
      HttpClient client(stand.port());
      for (int i = 0; i < 30; ++i) {
        const std::string name = "n" + std::to_string(t) + "-" + std::to_string(i);
        // Even rounds list and odd rounds get, so each client alternates between the two kinds of
        // thread. Client 2 asks for "items?names=n2-0" first and "items/n2-1" next. No name
        // repeats, so an answer delivered to the wrong call shows up in the body check.
        const std::string path = "/apis/test.vorn.io/v1/clusters/c1/items" + (i % 2 ? "/" + name : "?names=" + name);
        auto answer = client.Do("GET", path, "", {{"Authorization", "Bearer admin"}});
        if (answer.status != 200 || answer.body.find("\"name\":\"" + name + "\"") == std::string::npos) {
          wrong[t].push_back(path + " -> " + std::to_string(answer.status) + " " + answer.body);
        }
      }
    });
  }
  for (auto& c : clients) c.join();
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  for (const auto& w : wrong) EXPECT_TRUE(w.empty()) << w.front();
  std::lock_guard lock(upstream->mu);
  EXPECT_FALSE(upstream->at_once.empty());
  EXPECT_FALSE(upstream->handed_off.empty());
  for (std::thread::id id : upstream->at_once) EXPECT_FALSE(upstream->handed_off.contains(id));
}

TEST_F(GatewayTest, ProbesAndRouterRules) {
  StartGateway(true);
  auto healthz = client_->Do("GET", "/healthz");
  EXPECT_EQ(healthz.status, 200);
  EXPECT_EQ(healthz.body, "");
  EXPECT_EQ(client_->Do("GET", "/readyz").status, 200);
  // Both probes went through the layers by now, and neither may leave an access log line.
  EXPECT_EQ(LogLines(), 0u);
  // Routes::Serve refuses other methods itself, before the probe's layers run, which is why the
  // body is empty.
  auto post = client_->Do("POST", "/healthz");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.body, "");

  auto missing = client_->Do("GET", "/nothing");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");

  // The empty segment and the "." are dropped and the query is put back behind the cleaned path.
  // The redirect comes before the authorization layer, so no token is needed.
  auto unclean = client_->Do("GET", "/apis//test.vorn.io/./v1/clusters/c1/items/n1?x=1");
  EXPECT_EQ(unclean.status, 301);
  EXPECT_EQ(unclean.headers["location"], "/apis/test.vorn.io/v1/clusters/c1/items/n1?x=1");

  // "%zz" is no valid escape, so the path cannot be decoded. That answer carries "Connection:
  // close", and a separate client keeps it off the shared one.
  HttpClient bad(stand_.port());
  EXPECT_EQ(bad.Do("GET", "/apis/test.vorn.io/v1/clusters/%zz/items").status, 400);
}

TEST_F(GatewayTest, RestCallsThroughTheLayers) {
  StartGateway(true);
  auto ok = client_->Do("GET", "/apis/test.vorn.io/v1/clusters/c1/items/n1", "",
                        {{"Authorization", "Bearer admin"}, {"Grpc-Metadata-Is-Admin", "false"}, {"User-Agent", "t/1"}});
  EXPECT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.headers["content-type"], "application/json");
  const auto md = upstream_->last_metadata();
  // ElementsAre asks for exactly one value: the "false" sent by the client must be replaced, not
  // kept beside the gateway's own "true".
  EXPECT_THAT(md.Values("is-admin"), ::testing::ElementsAre("true"));
  EXPECT_THAT(md.Values("api-path"), ::testing::ElementsAre("/apis/test.vorn.io/v1/clusters/c1/items/n1"));
  EXPECT_THAT(md.Values("audit-user-agent"), ::testing::ElementsAre("t/1"));
  EXPECT_EQ(LogLines(), 1u);

  // A client's own identity header never reaches the handler.
  const int before = upstream_->calls();
  auto forged = client_->Do("GET", "/apis/test.vorn.io/v1/clusters/c1/items/n1", "",
                            {{"Authorization", "Bearer plain"}, {"Grpc-Metadata-Is-Admin", "true"}});
  EXPECT_EQ(forged.status, 403);
  EXPECT_EQ(forged.body, "{\"message\":\"the current user has no item.get permission\"}\n");
  EXPECT_EQ(upstream_->calls(), before);

  // The list has no entry in the permission table, so the call goes through, but with the user's
  // real standing instead of the claimed one.
  auto listed = client_->Do("GET", "/apis/test.vorn.io/v1/clusters/c1/items?names=a", "",
                            {{"Authorization", "Bearer plain"}, {"Grpc-Metadata-Is-Admin", "true"}});
  EXPECT_EQ(listed.status, 200) << listed.body;
  EXPECT_THAT(upstream_->last_metadata().Values("is-admin"), ::testing::ElementsAre("false"));

  // A path under "/apis/" without a route gets the JSON error of the API, where 5 is gRPC's
  // NOT_FOUND, and not the plain text of other unknown paths.
  auto not_found = client_->Do("GET", "/apis/test.vorn.io/v1/none", "", {{"Authorization", "Bearer admin"}});
  EXPECT_EQ(not_found.status, 404);
  EXPECT_EQ(not_found.body, R"({"code":5,"message":"Not Found","details":[]})");
}

TEST_F(GatewayTest, BadInputGetsA4xx) {
  StartGateway(true);
  const std::vector<std::pair<std::string, std::string>> admin = {{"Authorization", "Bearer admin"}};
  auto malformed = client_->Do("POST", "/apis/test.vorn.io/v1/clusters/c1/items", "{\"name\": [", admin);
  EXPECT_EQ(malformed.status, 400);

  // One byte over max_body_bytes: 4 << 20 is 4194304, and the body has 4194305.
  HttpClient big(stand_.port());
  EXPECT_EQ(big.Do("POST", "/apis/test.vorn.io/v1/clusters/c1/items", std::string((4u << 20) + 1, ' '), admin).status,
            413);

  HttpClient long_path(stand_.port());
  EXPECT_EQ(long_path.Do("GET", "/apis/test.vorn.io/v1/clusters/" + std::string(2u << 20, 'a') + "/items").status, 431);

  HttpClient long_header(stand_.port());
  EXPECT_EQ(long_header.Do("GET", "/healthz", "", {{"X-Big", std::string(2u << 20, 'b')}}).status, 431);

  // A path of 64 KiB passes where 2 MiB in the path or in a header gave 431, so the limit on the
  // request's head must lie between them.
  auto long_but_fine = client_->Do("GET", "/apis/test.vorn.io/v1/clusters/" + std::string(64u << 10, 'a') + "/items/n",
                                   "", admin);
  EXPECT_EQ(long_but_fine.status, 200);
}

TEST_F(GatewayTest, Swagger) {
  StartGateway(true);
  // No token is sent: the UI and its documents are open to everyone, though they run behind the
  // same layers as the API.
  auto index = client_->Do("GET", "/swagger/");
  EXPECT_EQ(index.status, 200);
  EXPECT_THAT(index.body, ::testing::HasSubstr("swagger-ui"));
  auto doc = client_->Do("GET", "/swagger/vorn/io/test/gateway/v1/rpc.swagger.json");
  EXPECT_EQ(doc.status, 200);
  EXPECT_THAT(doc.body, ::testing::HasSubstr("\"swagger\": \"2.0\""));
  EXPECT_EQ(LogLines(), 0u);
}

TEST_F(GatewayTest, SwaggerOff) {
  StartGateway(false);
  // Without the UI the routes hold no Swagger handler, so the path falls through to the plain 404.
  auto index = client_->Do("GET", "/swagger/");
  EXPECT_EQ(index.status, 404);
  EXPECT_EQ(index.body, "404 page not found\n");
}

// Calls answered from caches run on the I/O threads: one per core the
// process may use unless the setting says how many.
TEST(GatewayListenOptionsTest, IoThreadsFollowTheUsableCoresUnlessSet) {
  domainobj::config::GRPCGatewayConfig cfg;
  EXPECT_EQ(GRPCGateway::ListenOptions(cfg).io_threads, utils::httpserver::UsableCores());
  // Any value above zero is taken as it is; zero and negative values such as -1 fall back to the
  // core count.
  cfg.io_threads = 3;
  EXPECT_EQ(GRPCGateway::ListenOptions(cfg).io_threads, 3);
  cfg.io_threads = -1;
  EXPECT_EQ(GRPCGateway::ListenOptions(cfg).io_threads, utils::httpserver::UsableCores());
}

// The quick check agrees with cleaning itself: a path it calls clean is the
// path CleanPath gives, and each path it does not call clean is changed.
TEST(CleanPathTest, IsCleanPathSaysWhetherCleaningChangesThePath) {
  // The first row is clean already, the others are not. "/a%2F.." counts as clean because cleaning
  // looks at the escaped path, where "a%2F.." is one segment and not a "..".
  for (const std::string_view path :
       {"/", "/a", "/a/", "/apis/core.vorn.io/v1beta1/edgeunits/e-1", "/a.b/..c/c..", "/a%2F..", "/.a/b./",
        "", "a", "a/b", "//", "/a//b", "/a//", "/./a", "/a/.", "/a/./", "/a/..", "/a/../b", "/..", "/a/b/../",
        "/a/.//"}) {
    EXPECT_EQ(IsCleanPath(path), CleanPath(path) == path) << "\"" << path << "\" cleans to " << CleanPath(path);
  }
}

}  // namespace
}  // namespace vorn::portune::grpcgateway
