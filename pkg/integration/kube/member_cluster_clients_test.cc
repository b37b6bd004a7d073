/*
 * Tests the member client cache with a clock moved by hand, a source that counts its loads and a
 * sandbox API server with one member cluster. The count tells a cached answer from a fresh load,
 * and the server's log shows which cluster a client reaches.
 */
#include "pkg/integration/kube/member_cluster_clients.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sandbox/kube/api_server.h"

namespace vorn::integration::kube {
namespace {

using kubeclient::ConfigMap;
using kubeclient::Context;

using ::testing::StartsWith;

// Answers from a map and counts each call, failed ones included. A `failure` that is not OK wins
// over the map, and an unknown cluster gives NotFound.
class FakeSource : public KubeConfigSource {
 public:
  std::map<std::string, std::string> kubeconfigs;
  absl::Status failure;
  int calls = 0;
  absl::StatusOr<std::string> GetClusterKubeConfig(const std::string& cluster) override {
    ++calls;
    if (!failure.ok()) return failure;
    auto it = kubeconfigs.find(cluster);
    if (it == kubeconfigs.end()) return absl::NotFoundError("rpc error: code = NotFound desc = no " + cluster);
    return it->second;
  }
};

class MemberClusterClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = sandbox::kube::ApiServer::Start({.member_clusters = {"member-1"}});
    ASSERT_TRUE(s.ok()) << s.status();
    api_ = std::move(*s);
    source_.kubeconfigs["member-1"] = api_->Kubeconfig("member-1");
  }
  std::unique_ptr<sandbox::kube::ApiServer> api_;
  FakeSource source_;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
  // The cache reads now_ through this function, so a test ages entries by moving now_. It is
  // declared after now_, which is therefore initialised first.
  MemberClusterClients clients_{[this] { return now_; }};
};

TEST_F(MemberClusterClientsTest, ReachesTheMemberClusterAndKeepsTheClientTenMinutes) {
  auto client = clients_.Get(source_, "member-1");
  ASSERT_TRUE(client.ok()) << client.status();
  ConfigMap cm;
  cm.metadata.name = "probe";
  cm.metadata.namespace_ = "default";
  ASSERT_TRUE((*client)->CoreV1().ConfigMaps("default").Create(Context::Background(), cm).ok());
  auto requests = api_->Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().cluster, "member-1");

  now_ += std::chrono::minutes(9);
  // Equal pointers mean the same client, at 9 minutes. Two more make 11, past the 10-minute life,
  // so the source is asked again.
  EXPECT_EQ(*clients_.Get(source_, "member-1"), *client);
  EXPECT_EQ(source_.calls, 1);
  now_ += std::chrono::minutes(2);
  EXPECT_TRUE(clients_.Get(source_, "member-1").ok());
  EXPECT_EQ(source_.calls, 2);
}

TEST_F(MemberClusterClientsTest, FailedLoadsAreNotKept) {
  auto missing = clients_.Get(source_, "gone");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.status().message(), "get cluster kube config failed: rpc error: code = NotFound desc = no gone");
  EXPECT_FALSE(clients_.Get(source_, "gone").ok());
  // Two failed calls made two loads, so the first error was not served from the cache.
  EXPECT_EQ(source_.calls, 2);

  source_.kubeconfigs["broken"] = "::: not a kubeconfig";
  auto broken = clients_.Get(source_, "broken");
  ASSERT_FALSE(broken.ok());
  EXPECT_THAT(std::string(broken.status().message()), StartsWith("failed to create rest.Config"));
  // The clock has not moved, so a kept failure would still be returned by the next call.
  source_.kubeconfigs["broken"] = api_->Kubeconfig("member-1");
  EXPECT_TRUE(clients_.Get(source_, "broken").ok());
}

}  // namespace
}  // namespace vorn::integration::kube
