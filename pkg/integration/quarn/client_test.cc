#include "pkg/integration/quarn/client.h"

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "quarn.io/api/v1alpha1/quarn_mock.grpc.pb.h"

namespace vorn::integration::quarn {
namespace {

namespace clusters = ::quarn::io::api::clusters::v1alpha1;
namespace core = ::quarn::io::api::core::v1alpha1;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Records the connection every call arrives on.
class Peers {
 public:
  void Add(const grpc::ServerContext* ctx) {
    std::lock_guard lock(mu_);
    peers_.insert(ctx->peer());
  }
  std::set<std::string> Get() {
    std::lock_guard lock(mu_);
    return peers_;
  }

 private:
  std::mutex mu_;
  std::set<std::string> peers_;
};

class FakeCluster final : public api::Cluster::Service {
 public:
  explicit FakeCluster(Peers& peers) : peers_(peers) {}
  grpc::Status GetCluster(grpc::ServerContext* ctx, const clusters::GetClusterRequest* req,
                          clusters::Cluster* resp) override {
    peers_.Add(ctx);
    if (req->name() != "member-1") return {grpc::StatusCode::NOT_FOUND, "cluster not found"};
    resp->mutable_metadata()->set_name(req->name());
    return grpc::Status::OK;
  }

 private:
  Peers& peers_;
};

class FakeCore final : public api::Core::Service {
 public:
  explicit FakeCore(Peers& peers) : peers_(peers) {}
  grpc::Status GetNode(grpc::ServerContext* ctx, const core::GetNodeRequest*, core::Node*) override {
    peers_.Add(ctx);
    return grpc::Status::OK;
  }

 private:
  Peers& peers_;
};

class QuarnServer {
 public:
  QuarnServer() : cluster_(peers), core_(peers) {
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
    builder.RegisterService(&cluster_);
    builder.RegisterService(&core_);
    server_ = builder.BuildAndStart();
  }
  ~QuarnServer() { server_->Shutdown(); }
  std::string Endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

  Peers peers;

 private:
  FakeCluster cluster_;
  FakeCore core_;
  int port_ = 0;
  std::unique_ptr<grpc::Server> server_;
};

TEST(QuarnInit, UnusableEndpointFailsWithTheCause) {
  for (const std::string endpoint : {"", "dns:///", "ipv4:999.1.1.1:80"}) {
    absl::StatusOr<Client> client = Init(endpoint);
    ASSERT_FALSE(client.ok()) << endpoint;
    EXPECT_THAT(std::string(client.status().message()), StartsWith("quarn connect error:")) << endpoint;
    EXPECT_THAT(std::string(client.status().message()), HasSubstr("\"" + endpoint + "\"")) << endpoint;
  }
}

// Nothing listens there: Init must not need the peer, and the call's own
// failure reaches the caller as the runtime reported it.
TEST(QuarnInit, ConnectsOnlyOnTheFirstCall) {
  absl::StatusOr<Client> client = Init("127.0.0.1:1");
  ASSERT_TRUE(client.ok()) << client.status();
  grpc::ClientContext ctx;
  clusters::Cluster resp;
  clusters::GetClusterRequest req;
  req.set_name("member-1");
  grpc::Status status = client->cluster_client->GetCluster(&ctx, req, &resp);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAVAILABLE);
}

TEST(QuarnInit, ClientsShareOneConnectionAndPassStatusesOn) {
  QuarnServer server;
  absl::StatusOr<Client> client = Init(server.Endpoint());
  ASSERT_TRUE(client.ok()) << client.status();

  clusters::GetClusterRequest req;
  req.set_name("member-1");
  {
    grpc::ClientContext ctx;
    clusters::Cluster resp;
    ASSERT_TRUE(client->cluster_client->GetCluster(&ctx, req, &resp).ok());
    EXPECT_EQ(resp.metadata().name(), "member-1");
  }
  {
    grpc::ClientContext ctx;
    core::Node resp;
    ASSERT_TRUE(client->core_client->GetNode(&ctx, core::GetNodeRequest(), &resp).ok());
  }
  EXPECT_EQ(server.peers.Get().size(), 1u) << "Cluster and Core calls came over different connections";

  req.set_name("gone");
  {
    grpc::ClientContext ctx;
    clusters::Cluster resp;
    grpc::Status status = client->cluster_client->GetCluster(&ctx, req, &resp);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::NOT_FOUND);
    EXPECT_EQ(status.error_message(), "cluster not found");
  }
  {
    grpc::ClientContext ctx;
    ctx.TryCancel();
    clusters::Cluster resp;
    EXPECT_EQ(client->cluster_client->GetCluster(&ctx, req, &resp).error_code(), grpc::StatusCode::CANCELLED);
  }
  // A method the peer does not serve is the peer's answer too.
  {
    grpc::ClientContext ctx;
    clusters::GetClusterKubeConfigResponse resp;
    EXPECT_EQ(client->cluster_client->GetClusterKubeConfig(&ctx, clusters::GetClusterKubeConfigRequest(), &resp)
                  .error_code(),
              grpc::StatusCode::UNIMPLEMENTED);
  }
}

TEST(QuarnClient, MocksStandInForTheClients) {
  auto cluster = std::make_shared<api::MockClusterStub>();
  Client client{.cluster_client = cluster};
  EXPECT_CALL(*cluster, GetCluster).WillOnce(::testing::Return(grpc::Status(grpc::StatusCode::NOT_FOUND, "x")));
  grpc::ClientContext ctx;
  clusters::Cluster resp;
  EXPECT_EQ(client.cluster_client->GetCluster(&ctx, clusters::GetClusterRequest(), &resp).error_code(),
            grpc::StatusCode::NOT_FOUND);
}

}  // namespace
}  // namespace vorn::integration::quarn
