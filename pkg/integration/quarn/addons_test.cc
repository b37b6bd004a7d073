/*
 * Runs GetEdgeUnitAddons against an in-process sandbox server through a real client. The fixture
 * starts the server and connects the client to its address; each test then seeds releases or
 * injects a failure. The server's journal shows what was sent, so the request is checked as well
 * as the result.
 */
#include "pkg/integration/quarn/addons.h"

#include <gtest/gtest.h>

#include <limits>

#include "pkg/integration/quarn/client.h"
#include "sandbox/quarn/server.h"

namespace vorn::integration::quarn {
namespace {

namespace addon = ::quarn::io::api::addon::v1alpha1;

// Name and namespace go into both the metadata and the spec. With with_metadata false the chart
// message is still created but has no metadata, which drives the skip in GetEdgeUnitAddons.
addon::HelmRelease Release(const std::string& cluster, const std::string& ns, const std::string& name,
                           const std::string& chart, const std::string& version, bool with_metadata = true) {
  addon::HelmRelease r;
  r.mutable_metadata()->set_name(name);
  r.mutable_metadata()->set_namespace_(ns);
  r.mutable_metadata()->set_cluster(cluster);
  r.mutable_spec()->set_name(name);
  r.mutable_spec()->set_namespace_(ns);
  auto* chart_msg = r.mutable_spec()->mutable_chart();
  if (with_metadata) {
    chart_msg->mutable_metadata()->set_name(chart);
    chart_msg->mutable_metadata()->set_version(version);
  }
  return r;
}

class EdgeUnitAddonsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = sandbox::quarn::Server::Start({});
    ASSERT_TRUE(s.ok()) << s.status();
    server_ = std::move(*s);
    // Init does not connect, so success here only means the address can be used as a target.
    auto client = Init(server_->Address(), std::chrono::seconds(30));
    ASSERT_TRUE(client.ok()) << client.status();
    client_ = *client;
  }
  std::unique_ptr<sandbox::quarn::Server> server_;
  Client client_;
};

TEST_F(EdgeUnitAddonsTest, ReportsEachAddonFromTheClustersReleases) {
  auto& helm = server_->Helm();
  helm.PutRelease(Release("edge-1", "a", "mesh-old", "edgemesh", "1.2.0"));
  // Second release of the same chart, in another namespace: the want of 1.3.0 for edge-1 shows
  // that the later one replaces 1.2.0.
  helm.PutRelease(Release("edge-1", "b", "mesh", "edgemesh", "1.3.0"));
  helm.PutRelease(Release("edge-1", "a", "nginx", "nginx", "9.9.9"));
  // Its chart has no metadata, so edge-1 must still report veyra-agent as absent.
  helm.PutRelease(Release("edge-1", "a", "no-meta", "veyra-agent", "1.0.0", /*with_metadata=*/false));
  helm.PutRelease(Release("edge-2", "a", "agent", "veyra-agent", "2.0.0"));
  struct Case {
    std::string cluster;
    std::map<std::string, EdgeUnitAddonInfo> want;
  } cases[] = {
      {"edge-1", {{"edgemesh", {true, "1.3.0"}}, {"veyra-agent", {}}, {"veyra-edge-agent", {}}}},
      {"edge-2", {{"edgemesh", {}}, {"veyra-agent", {true, "2.0.0"}}, {"veyra-edge-agent", {}}}},
      {"empty", {{"edgemesh", {}}, {"veyra-agent", {}}, {"veyra-edge-agent", {}}}},
  };
  for (const auto& c : cases) {
    auto got = GetEdgeUnitAddons({}, *client_.addon_client, c.cluster);
    ASSERT_TRUE(got.ok()) << c.cluster << ": " << got.status();
    EXPECT_EQ(*got, c.want) << c.cluster;
  }
  auto calls = server_->Journal().CallsOf("/quarn.io.api.v1alpha1.Addon/ListHelmReleases");
  ASSERT_FALSE(calls.empty());
  // The first recorded call belongs to the first case, hence edge-1. The reference cast throws if
  // the recorded message is of another type.
  const auto& req = dynamic_cast<const addon::ListHelmReleasesRequest&>(*calls[0].request);
  EXPECT_EQ(req.cluster(), "edge-1");
  // An empty namespace and name mean the listing is not narrowed on the server; the filtering by
  // chart happens in the client.
  EXPECT_EQ(req.namespace_(), "");
  EXPECT_EQ(req.name(), "");
  EXPECT_EQ(req.page(), -1);
  EXPECT_EQ(req.page_size(), std::numeric_limits<int32_t>::max());
}

TEST_F(EdgeUnitAddonsTest, AFailedListingKeepsItsCode) {
  server_->Journal().Inject({.method = "Addon/ListHelmReleases", .code = grpc::StatusCode::NOT_FOUND,
                             .message = "cluster edge-9 not found"});
  // The injected code must survive as kNotFound, and not turn into a map of absent add-ons.
  auto got = GetEdgeUnitAddons({}, *client_.addon_client, "edge-9");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.status().code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(got.status().message(), "list helm release failed: rpc error: code = NotFound desc = cluster edge-9 not found");
}

}  // namespace
}  // namespace vorn::integration::quarn
