// The image service hands calls on and answers unchanged.
#include "pkg/portune/service/core/v1beta1/image_service.h"

#include <gtest/gtest.h>

#include "google/protobuf/text_format.h"
#include "google/protobuf/util/message_differencer.h"
#include "pkg/integration/userresources/testing/fake_visible_resources.h"
#include "pkg/portune/biz/device/testing/device_sandbox.h"
#include "pkg/portune/testing/reach_step.h"

namespace vorn::portune::service::core::v1beta1 {
namespace {

namespace api = ::vorn::io::api::core::v1beta1;
namespace corvale = ::quarn::io::api::corvale::v1alpha1;
using domainobj::keys::CallContext;
using google::protobuf::util::MessageDifferencer;

// A text that does not parse is a non-fatal failure: the text is printed, and the test goes on
// with whatever was read into the message.
template <class M>
M Parse(const std::string& text) {
  M m;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &m)) << text;
  return m;
}

class ImageServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running against a sandbox that did not
    // start.
    ASSERT_TRUE(sandbox_.Start().ok());
    // 2 holds namespace ns1 of the cluster, nothing else.
    ws_->GrantNamespace(2, biz::device::testing::kCluster, "ns1");
    // The service shares ws_ with the reach step used below, so both see the same grants.
    service_ = std::make_shared<ImageService>(sandbox_.Image(), ws_);
  }
  // Takes the bare method name and returns the newest recorded call, so a test may make several
  // calls and check each right after making it. With no call recorded it notes a failure and
  // returns a default record, because back() on an empty container is undefined.
  sandbox::quarn::CallRecord Last(const std::string& method) {
    auto calls = sandbox_.Quarn().Journal().CallsOf("Image/" + method);
    EXPECT_FALSE(calls.empty()) << method;
    return calls.empty() ? sandbox::quarn::CallRecord{} : calls.back();
  }
  biz::device::testing::DeviceSandbox sandbox_;
  std::shared_ptr<integration::userresources::testing::FakeVisibleResources> ws_ =
      std::make_shared<integration::userresources::testing::FakeVisibleResources>();
  std::shared_ptr<ImageService> service_;
};

TEST_F(ImageServiceTest, CopiesRequestsAndForwardsOnlyTheAuthorization) {
  // The digest and page 2 exist only in this canned answer, so finding them in resp shows that the
  // backend's response came through.
  ASSERT_TRUE(sandbox_.Quarn()
                  .Canned()
                  .Put("Image/ListArtifacts",
                       R"({"items":[{"digest":"sha256:1","tags":[{"name":"v1"}]}],"pagination":{"total":1,"page":2}})")
                  .ok());
  CallContext ctx = biz::device::testing::CallerIn("5", true);
  // An extra entry that must stay behind; it tells forwarding one header apart from forwarding all
  // the metadata.
  ctx.metadata.Add("x-other", "kept-here");
  corvale::ListArtifactsResponse resp;
  ASSERT_TRUE(service_->ListArtifacts(ctx, Parse<api::ListArtifactsRequest>(R"pb(
    cluster: "c" namespace: "n" registry: "r" project: "p" repository: "img" page: 2 page_size: 5 public: true
    fuzzy_tag_name: "v")pb"),
                                      resp)
                  .ok());
  EXPECT_EQ(resp.items(0).digest(), "sha256:1");
  EXPECT_EQ(resp.pagination().page(), 2);
  auto call = Last("ListArtifacts");
  // The same text is parsed into the backend's own request type, so a field lost or altered while
  // copying between the two message types shows up as a difference.
  EXPECT_TRUE(MessageDifferencer::Equals(*call.request, Parse<corvale::ListArtifactsRequest>(R"pb(
    cluster: "c" namespace: "n" registry: "r" project: "p" repository: "img" page: 2 page_size: 5 public: true
    fuzzy_tag_name: "v")pb")))
      << call.request->DebugString();
  EXPECT_EQ(call.Value("authorization"), "Bearer caller-token");
  EXPECT_FALSE(call.Value("x-other").has_value());
  EXPECT_FALSE(call.Value("workspaces-ids").has_value());

  // Without an authorization of its own the call still carries an empty one.
  CallContext bare;
  corvale::ListRegistriesResponse registries;
  ASSERT_TRUE(service_->ListRegistries(bare, Parse<api::ListRegistriesRequest>(R"pb(global: true fuzzy_name: "h")pb"),
                                       registries)
                  .ok());
  // An optional without a value does not equal "", so this fails when the header is absent as well
  // as when it holds something.
  EXPECT_EQ(Last("ListRegistries").Value("authorization"), "");

  corvale::DetectCorvaleResponse detect;
  ASSERT_TRUE(service_->DetectCorvale(ctx, {}, detect).ok());
  // ctx still carries the caller's token from the first call, so its absence here is specific to
  // DetectCorvale.
  EXPECT_FALSE(Last("DetectCorvale").Value("authorization").has_value());
}

TEST_F(ImageServiceTest, ErrorsComeBackUnchanged) {
  // The backend is made to fail with a gRPC code; the expected status has the matching absl code
  // and the bare message, with no prefix added.
  sandbox_.Quarn().Journal().Inject(
      {.method = "Image/ListProjects", .code = grpc::StatusCode::NOT_FOUND, .message = "registry r not found"});
  corvale::ListProjectsResponse resp;
  CallContext ctx;
  absl::Status st = service_->ListProjects(ctx, Parse<api::ListProjectsRequest>(R"pb(registry: "r")pb"), resp);
  EXPECT_EQ(st, absl::NotFoundError("registry r not found"));
}

// The requests name no workspace: the caller's workspaces together decide.
TEST_F(ImageServiceTest, ChecksTheClusterAndNamespaceTheRequestNames) {
  // The caller is in workspace 2, which holds ns1 of edge-1. Leaving out the namespace passes, ns2
  // fails on the namespace, and edge-2 fails on the cluster although ns1 is a granted name
  // elsewhere. The refusal says workspace 0 because the request gives none. With no cluster, ns2
  // is looked for in the visible clusters.
  struct Case {
    const char* request;  // ListRepositoriesRequest
    std::string refusal;  // empty: passes
  } cases[] = {
      {R"pb(cluster: "edge-1" namespace: "ns1" registry: "r")pb", ""},
      {R"pb(cluster: "edge-1" registry: "r")pb", ""},
      {R"pb(cluster: "edge-1" namespace: "ns2" registry: "r")pb", "cannot to access the ns2 namespace in edge-1 clsuter"},
      {R"pb(cluster: "edge-2" namespace: "ns1" registry: "r")pb", "cannot to access the edge-2 cluster in 0 workspace"},
      {R"pb(namespace: "ns2" registry: "r")pb", "cannot to access the ns2 namespace in any visible clsuters"},
  };
  for (const auto& c : cases) {
    // Clearing per case lets the call count at the end of the loop stand for this case alone.
    sandbox_.Quarn().Journal().Clear();
    CallContext ctx = biz::device::testing::CallerIn("2");
    corvale::ListRepositoriesResponse resp;
    const auto req = Parse<api::ListRepositoriesRequest>(c.request);
    absl::Status st = portune::testing::ThroughReach(ctx, *ws_, "/vorn.io.api.core.v1beta1.Image/ListRepositories", req,
                                                     [&] { return service_->ListRepositories(ctx, req, resp); });
    if (c.refusal.empty()) {
      EXPECT_TRUE(st.ok()) << c.request << ": " << st;
    } else {
      EXPECT_EQ(st, absl::PermissionDeniedError(c.refusal)) << c.request;
    }
    // A refused request must leave no trace at the backend, and an accepted one must reach it
    // exactly once.
    EXPECT_EQ(sandbox_.Quarn().Journal().CallsOf("Image/ListRepositories").size(), st.ok() ? 1u : 0u) << c.request;
  }
}

}  // namespace
}  // namespace vorn::portune::service::core::v1beta1
