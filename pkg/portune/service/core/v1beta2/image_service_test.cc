// The workspace-scoped image service checks the cluster and namespace the
// caller names, then hands the call on.
#include "pkg/portune/service/core/v1beta2/image_service.h"

#include <gtest/gtest.h>

#include "google/protobuf/text_format.h"
#include "pkg/integration/userresources/testing/fake_visible_resources.h"
#include "pkg/portune/biz/device/testing/device_sandbox.h"
#include "pkg/portune/testing/reach_step.h"

namespace vorn::portune::service::core::v1beta2 {
namespace {

namespace img = ::vorn::io::api::core::v1beta2::image;
namespace corvale = ::quarn::io::api::corvale::v1alpha1;
using biz::device::testing::kCluster;
using domainobj::keys::CallContext;

// Parses text format into a message. A bad text is reported without stopping, as a function with a
// return value cannot use ASSERT.
template <class M>
M Parse(const std::string& text) {
  M m;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &m)) << text;
  return m;
}

// Sends list and detect requests through the access step and then the service, checking both the
// answer and whether the call was passed on.
TEST(WorkspaceImageTest, ChecksWhatTheRequestNames) {
  biz::device::testing::DeviceSandbox sandbox;
  ASSERT_TRUE(sandbox.Start().ok());
  auto ws = std::make_shared<integration::userresources::testing::FakeVisibleResources>();
  // Workspace 2 sees just ns1 of kCluster, workspace 9 cannot be loaded, and workspace 3 has
  // nothing. The cases write the cluster as edge-1, which has to match kCluster for the
  // cluster-and-namespace case to pass.
  ws->Put(2, {{"cluster-namespace", kCluster, "ns1"}});
  ws->Fail(9, absl::UnavailableError("sdk down"));
  auto service = std::make_shared<ImageService>(sandbox.Image(), ws);

  // A request that names neither cluster nor namespace passes even for workspace 3, but it still
  // needs the workspace's grants to load, so workspace 9 fails.
  struct Case {
    const char* name;
    std::string request;  // ListProjectsRequest
    absl::StatusCode code;
    std::string text;
  } cases[] = {
      {"neither cluster nor namespace", R"pb(workspaceId: 3 registry: "r")pb", absl::StatusCode::kOk, ""},
      {"namespace of a visible cluster", R"pb(workspaceId: 2 namespace: "ns1")pb", absl::StatusCode::kOk, ""},
      {"namespace of no visible cluster", R"pb(workspaceId: 2 namespace: "ns2")pb",
       absl::StatusCode::kPermissionDenied, "cannot to access the ns2 namespace in any visible clsuters"},
      {"cluster and its namespace", R"pb(workspaceId: 2 cluster: "edge-1" namespace: "ns1")pb",
       absl::StatusCode::kOk, ""},
      {"cluster not visible", R"pb(workspaceId: 3 cluster: "edge-1")pb", absl::StatusCode::kPermissionDenied,
       "cannot to access the edge-1 cluster in 3 workspace"},
      {"workspace SDK fails", R"pb(workspaceId: 9)pb", absl::StatusCode::kInternal,
       "failed to get user resources, err: "},
  };
  for (const auto& c : cases) {
    // Empty the journal so that the count below belongs to this case alone.
    sandbox.Quarn().Journal().Clear();
    CallContext ctx = biz::device::testing::CallerIn("");
    corvale::ListProjectsResponse resp;
    const auto req = Parse<img::ListProjectsRequest>(c.request);
    // ThroughReach gets the service call as a function, so a refusal by the access step can keep
    // it from running.
    absl::Status st = portune::testing::ThroughReach(ctx, *ws, "/vorn.io.api.core.v1beta2.Image/ListProjects", req,
                                                     [&] { return service->ListProjects(ctx, req, resp); });
    EXPECT_EQ(st.code(), c.code) << c.name << ": " << st;
    // rfind from position 0 returns 0 exactly when the message starts with the expected text, so
    // the tail of the SDK error is left open.
    EXPECT_EQ(std::string(st.message()).rfind(c.text, 0), 0u) << c.name << ": " << st;
    // A permitted request is forwarded once and a refused one not at all.
    EXPECT_EQ(sandbox.Quarn().Journal().CallsOf("Image/ListProjects").size(), st.ok() ? 1u : 0u) << c.name;
  }

  // Detection names no cluster: only the access model must build.
  CallContext ctx = biz::device::testing::CallerIn("");
  corvale::DetectCorvaleResponse detect;
  // Sends a detect request the same way; ctx and detect are shared by both calls.
  auto detect_in = [&](const char* request) {
    const auto req = Parse<img::DetectCorvaleRequest>(request);
    return portune::testing::ThroughReach(ctx, *ws, "/vorn.io.api.core.v1beta2.Image/DetectCorvale", req,
                                          [&] { return service->DetectCorvale(ctx, req, detect); });
  };
  EXPECT_TRUE(detect_in("workspaceId: 3").ok());
  EXPECT_EQ(detect_in("workspaceId: 9").code(), absl::StatusCode::kInternal);
}

}  // namespace
}  // namespace vorn::portune::service::core::v1beta2
