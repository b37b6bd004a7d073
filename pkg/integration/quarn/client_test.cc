/*
 * Checks how Init builds a Client and how calls through that Client end. The peers differ by what
 * a test needs: an address that nobody serves, a SilentPeer that takes the connection without
 * answering, or a sandbox server whose Journal records calls and injects failures. Timeout and
 * cancellation tests pass the caller's context through OutgoingCall, while the others use a bare
 * ClientCall. The last test needs no network, since it puts a fake straight into the Client
 * struct.
 */
#include "pkg/integration/quarn/client.h"

#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "quarn.io/api/v1alpha1/quarn_cluster.client_unimplemented.h"
#include "quarn.io/api/v1alpha1/quarn_core.client.h"
#include "pkg/integration/quarn/call.h"
#include "sandbox/quarn/server.h"
#include "test/support/bounded_wait.h"
#include "test/support/silent_peer.h"

namespace vorn::integration::quarn {
namespace {

namespace clusters = ::quarn::io::api::clusters::v1alpha1;
namespace core = ::quarn::io::api::core::v1alpha1;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Starts a sandbox server that already holds the cluster "member-1", the name the tests ask for.
// On a failed start it returns null, so a test must assert on the pointer before using it.
std::unique_ptr<sandbox::quarn::Server> StartQuarn() {
  auto server = sandbox::quarn::Server::Start({});
  // EXPECT rather than ASSERT: a fatal assertion returns without a value, which does not compile
  // in a function that returns a pointer.
  EXPECT_TRUE(server.ok()) << server.status();
  if (!server.ok()) return nullptr;
  clusters::Cluster member;
  member.mutable_metadata()->set_name("member-1");
  (*server)->Clusters().Put(member);
  return std::move(*server);
}

TEST(QuarnInit, UnusableEndpointFailsWithTheCause) {
  // The list holds char pointers. Naming std::string here makes the concatenation with the quotes
  // below possible.
  for (const std::string endpoint : {"", "dns:///", "ipv4:999.1.1.1:80"}) {
    absl::StatusOr<Client> client = Init(endpoint, std::chrono::seconds(30));
    ASSERT_FALSE(client.ok()) << endpoint;
    EXPECT_THAT(std::string(client.status().message()), StartsWith("quarn connect error:")) << endpoint;
    EXPECT_THAT(std::string(client.status().message()), HasSubstr("\"" + endpoint + "\"")) << endpoint;
  }
}

// Nothing listens there: Init must not need the peer, and the call's own
// failure reaches the caller as the runtime reported it.
TEST(QuarnInit, ConnectsOnlyOnTheFirstCall) {
  absl::StatusOr<Client> client = Init("127.0.0.1:1", std::chrono::seconds(30));
  ASSERT_TRUE(client.ok()) << client.status();
  utils::grpc::ClientCall ctx;
  clusters::Cluster resp;
  clusters::GetClusterRequest req;
  req.set_name("member-1");
  absl::Status status = client->cluster_client->GetCluster(&ctx, req, &resp);
  // Unavailable rather than DeadlineExceeded shows that the refused connection ended the call, not
  // the 30 second call timeout.
  EXPECT_EQ(status.code(), absl::StatusCode::kUnavailable);
}

// A stopped peer takes the connection and never answers: a call made from
// either kind of caller context ends at the call timeout Init set, or at its
// own deadline when that is sooner.
TEST(QuarnInit, CallsToAPeerThatNeverAnswersEndAtTheCallTimeout) {
  testsupport::SilentPeer peer;
  ASSERT_TRUE(peer.ok());
  // The 300 ms lie between the caller deadlines tried below, 100 ms and 60000 ms, so each side
  // gets to be the sooner one.
  absl::StatusOr<Client> client = Init(peer.Address(), std::chrono::milliseconds(300));
  ASSERT_TRUE(client.ok()) << client.status();
  clusters::GetClusterRequest req;
  req.set_name("member-1");
  // Makes one call and returns its status code with the time it took. The time comes from the
  // steady clock, so a change of the wall clock cannot disturb the bounds checked below.
  const auto call = [&](utils::grpc::ClientCall* ctx) {
    clusters::Cluster resp;
    const auto start = std::chrono::steady_clock::now();
    absl::Status st;
    testsupport::EndWithin("a call to a peer that never answers",
                           [&] { st = client->cluster_client->GetCluster(ctx, req, &resp); });
    // Ended by our own side: written as the peers' clients write it.
    EXPECT_EQ(st.message(), "context deadline exceeded");
    return std::make_pair(st.code(), std::chrono::steady_clock::now() - start);
  };
  using std::chrono::milliseconds;
  // Zero stands for a caller without a deadline. The expected ends are 300 ms for 0, 100 ms for
  // 100 and 300 ms for 60000.
  for (milliseconds own : {milliseconds(0), milliseconds(100), milliseconds(60000)}) {
    const milliseconds least = own.count() > 0 ? std::min(own, milliseconds(300)) : milliseconds(300);
    domainobj::keys::CallContext caller;
    // With own at zero the deadline stays unset, which leaves Init's timeout as the one limit.
    if (own.count() > 0) caller.deadline = std::chrono::system_clock::now() + own;
    OutgoingCall outgoing(caller);
    const auto [code, took] = call(outgoing.get());
    EXPECT_EQ(code, absl::StatusCode::kDeadlineExceeded) << own.count();
    // The caller's deadline is fixed before the lambda starts its clock, so the measured time can
    // fall slightly short. For own = 100 the lower bound is therefore 95 ms.
    EXPECT_GE(took, least - milliseconds(5)) << own.count();
    // Loose enough for a slow machine, yet below 60000 ms: a call that followed the caller's long
    // deadline instead of Init's timeout would fail here.
    EXPECT_LT(took, std::chrono::seconds(30)) << own.count();

    // The same three cases once more, with the caller described by a kubeclient::Context instead
    // of a CallContext.
    OutgoingCall from_kube(own.count() > 0 ? kubeclient::Context::WithTimeout(own) : kubeclient::Context::Background());
    const auto [kube_code, kube_took] = call(from_kube.get());
    EXPECT_EQ(kube_code, absl::StatusCode::kDeadlineExceeded) << own.count();
    EXPECT_GE(kube_took, least - milliseconds(5)) << own.count();
    EXPECT_LT(kube_took, std::chrono::seconds(30)) << own.count();
  }
}

// A caller who leaves cancels the call; one whose deadline passed and whose
// door then stops it did not leave, and its call ends by the deadline.
TEST(QuarnInit, ACallEndsCanceledWhenItsCallerLeavesAndByTheDeadlineOnceThatPassed) {
  for (const bool deadline_first : {false, true}) {
    SCOPED_TRACE(deadline_first ? "deadline passed, then stopped" : "caller left");
    testsupport::SilentPeer peer;
    ASSERT_TRUE(peer.ok());
    absl::StatusOr<Client> client = Init(peer.Address(), std::chrono::seconds(30));
    ASSERT_TRUE(client.ok()) << client.status();
    std::stop_source stop;
    domainobj::keys::CallContext caller;
    // Both deadlines, 300 ms and 20 s, are sooner than Init's 30 s, so the call timeout decides
    // neither case. In the first case the stop comes long before the 20 s are over.
    caller.deadline = std::chrono::system_clock::now() + std::chrono::milliseconds(deadline_first ? 300 : 20000);
    caller.cancelled = stop.get_token();
    std::thread door([&] {
      // Waiting for the peer to see the caller makes the stop hit a call under way, not one that
      // has yet to start.
      peer.WaitForCaller();
      // Holds the stop back until the deadline has passed, so that both reasons to end the call
      // are present and the deadline has to win.
      if (deadline_first) std::this_thread::sleep_until(caller.deadline);
      stop.request_stop();
    });
    OutgoingCall outgoing(caller);
    clusters::GetClusterRequest req;
    clusters::Cluster resp;
    absl::Status st;
    testsupport::EndWithin("a call to a peer that never answers",
                           [&] { st = client->cluster_client->GetCluster(outgoing.get(), req, &resp); });
    // The thread uses peer, stop and caller by reference and must end before they do. Destroying a
    // thread that is still joinable would also terminate the program.
    door.join();
    EXPECT_EQ(st, deadline_first ? absl::DeadlineExceededError("context deadline exceeded")
                                 : absl::CancelledError("context canceled"));
  }
}

// The blocks build on each other: the journal is counted after exactly two calls, so a call added
// before that point changes the expected numbers. The injected failure comes after the counts for
// the same reason.
TEST(QuarnInit, ClientsShareOneConnectionAndPassStatusesOn) {
  auto server = StartQuarn();
  ASSERT_TRUE(server);
  absl::StatusOr<Client> client = Init(server->Address(), std::chrono::seconds(30));
  ASSERT_TRUE(client.ok()) << client.status();

  clusters::GetClusterRequest req;
  req.set_name("member-1");
  {
    utils::grpc::ClientCall ctx;
    ctx.AddMetadata("authorization", "Bearer member");
    ctx.AddMetadata("x-trace", "7");
    clusters::Cluster resp;
    ASSERT_TRUE(client->cluster_client->GetCluster(&ctx, req, &resp).ok());
    EXPECT_EQ(resp.metadata().name(), "member-1");
  }
  {
    utils::grpc::ClientCall ctx;
    core::ListNodesResponse resp;
    core::ListNodesRequest nodes;
    nodes.set_cluster("member-1");
    // The stand-in has no cluster behind it and answers Unavailable: the
    // call is here for the connection it goes over.
    const absl::Status listed = client->core_client->ListNodes(&ctx, nodes, &resp);
    EXPECT_EQ(listed.code(), absl::StatusCode::kUnavailable) << listed;
  }
  std::set<std::string> peers;
  // The set drops duplicates: two recorded calls with the same peer string leave one entry.
  for (const auto& call : server->Journal().Calls()) peers.insert(call.peer);
  EXPECT_EQ(server->Journal().Calls().size(), 2u);
  EXPECT_EQ(peers.size(), 1u) << "Cluster and Core calls came over different connections";
  // The call's metadata travels with it.
  const std::vector<sandbox::quarn::CallRecord> gets = server->Journal().CallsOf("Cluster/GetCluster");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].Value("authorization"), "Bearer member");
  EXPECT_EQ(gets[0].Value("x-trace"), "7");

  // Code and message are both checked below, so a client that kept the code but reworded the text
  // would fail.
  server->Journal().Inject({.method = "Cluster/GetCluster", .code = grpc::StatusCode::NOT_FOUND,
                            .message = "cluster not found"});
  {
    utils::grpc::ClientCall ctx;
    clusters::Cluster resp;
    absl::Status status = client->cluster_client->GetCluster(&ctx, req, &resp);
    EXPECT_EQ(status.code(), absl::StatusCode::kNotFound);
    EXPECT_EQ(status.message(), "cluster not found");
  }
  {
    std::stop_source stop;
    // The stop is requested before the call starts. The result must equal the one for a call
    // canceled midway, message included, although this server would answer.
    stop.request_stop();
    utils::grpc::ClientCall ctx;
    ctx.set_cancel(stop.get_token());
    clusters::Cluster resp;
    EXPECT_EQ(client->cluster_client->GetCluster(&ctx, req, &resp), absl::CancelledError("context canceled"));
  }
  // A method the peer does not serve is the peer's answer too.
  {
    utils::grpc::ClientCall ctx;
    clusters::ListAllClusterGPUInfoResponse resp;
    EXPECT_EQ(client->cluster_client->ListAllClusterGPU(&ctx, google::protobuf::Empty(), &resp).code(),
              absl::StatusCode::kUnimplemented);
  }
}

// Fakes derive from the generated all-unimplemented client and serve what
// they need.
TEST(QuarnClient, FakesStandInForTheClients) {
  // Overrides a single method; the remaining ones keep the answers of the generated base class.
  struct NotFoundCluster : api::ClusterClientUnimplemented {
    absl::Status GetCluster(utils::grpc::ClientCall*, const clusters::GetClusterRequest&, clusters::Cluster*) override {
      return absl::Status(absl::StatusCode::kNotFound, "x");
    }
  };
  // Sets just the client under test. The other members keep their defaults and are not touched
  // here.
  Client client{.cluster_client = std::make_shared<NotFoundCluster>()};
  utils::grpc::ClientCall ctx;
  clusters::Cluster resp;
  EXPECT_EQ(client.cluster_client->GetCluster(&ctx, clusters::GetClusterRequest(), &resp).code(),
            absl::StatusCode::kNotFound);
  clusters::GetClusterKubeConfigResponse config;
  // Not overridden by the fake, so the base class answers, with the method's name in the message.
  absl::Status unserved = client.cluster_client->GetClusterKubeConfig(&ctx, {}, &config);
  EXPECT_EQ(unserved.code(), absl::StatusCode::kUnimplemented);
  EXPECT_EQ(unserved.message(), "method GetClusterKubeConfig not implemented");
}

}  // namespace
}  // namespace vorn::integration::quarn
