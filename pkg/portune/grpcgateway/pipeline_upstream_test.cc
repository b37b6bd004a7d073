/*
 * Runs REST requests through a ServeMux and PipelineUpstream into a real call pipeline, to show
 * how the Grpc-Timeout header becomes the call's deadline. The handler records its calls and the
 * deadline it saw, so a test can tell a call stopped beforehand from one that ran too long.
 */
#include "pkg/portune/grpcgateway/pipeline_upstream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "pkg/portune/grpcgateway/mux/serve_mux.h"
#include "pkg/portune/grpcgateway/testdata/gateway_fixture.pb.h"
#include "pkg/portune/grpcgateway/testdata/recording_writer.h"

namespace vorn::portune::grpcgateway {
namespace {

namespace fx = ::vorn::io::test::gateway::v1;
using namespace std::chrono_literals;
using std::chrono::system_clock;

constexpr char kItem[] = "/apis/test.vorn.io/v1/clusters/c1/items/";

// The REST door into the server's own pipeline: GetItem answers the name
// it was asked for, the item "slow" only once the call's deadline passed.
class PipelineUpstreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pipeline = std::make_shared<grpcserver::CallPipeline>(grpcserver::PipelineOptions{.enable_audit = false});
    // Only GetItem gets a handler, though the mux registers the whole service. The lambda writes
    // to the fixture, so it must not be called after the fixture is gone.
    pipeline->Registry()
        .RegisterService("vorn.io.test.gateway.v1.Items")
        .Handle("GetItem", [this](domainobj::keys::CallContext& ctx, const fx::GetItemRequest& req, fx::Item& item) {
          ++calls_;
          seen_deadline_ = ctx.deadline;
          // Ask for "slow" only with a timeout: without one the deadline is time_point::max(), and
          // adding 1ms would overflow.
          if (req.name() == "slow") std::this_thread::sleep_until(ctx.deadline + 1ms);
          item.set_name(req.name());
          return absl::OkStatus();
        });
    // Before this, calls would answer Unavailable.
    pipeline->StartServing();
    mux_ = std::make_unique<mux::ServeMux>(std::make_shared<PipelineUpstream>(pipeline));
    ASSERT_TRUE(mux_->RegisterService(*fx::Item::descriptor()->file()->FindServiceByName("Items")).ok());
  }

  testing::RecordingWriter Get(const std::string& name, const std::string& timeout) {
    std::vector<utils::httpserver::Header> headers;
    if (!timeout.empty()) headers.push_back({"Grpc-Timeout", timeout});
    auto req = testing::MakeRequest("GET", kItem + name, "", std::move(headers));
    mux::RouteMatch match;
    const mux::MatchOutcome outcome = mux_->Match(req.method, req.path, &match);
    testing::RecordingWriter w;
    mux_->Serve(req, w, outcome, match, {});
    return w;
  }

  std::unique_ptr<mux::ServeMux> mux_;
  std::atomic<int> calls_ = 0;
  system_clock::time_point seen_deadline_;
};

TEST_F(PipelineUpstreamTest, GrpcTimeoutBoundsTheCallAsALoopbackHopWould) {
  // "1n" and "0S" expire before the handler runs, hence 0 calls. "slow" runs and returns OK, but
  // 1ms late, so the answer is still 504. 99999999H exceeds what 64-bit nanoseconds can hold and
  // must act as a distant deadline, not wrap into the past. 123456789S has nine digits where the
  // format allows eight.
  constexpr char kExceeded[] = R"({"code":4,"message":"context deadline exceeded","details":[]})";
  const struct {
    std::string name, timeout;
    int status;
    std::string body;  // "" for 200
    int handler_calls;
  } cases[] = {
      {"n1", "", 200, "", 1},
      {"n1", "1n", 504, kExceeded, 0},
      {"n1", "0S", 504, kExceeded, 0},
      {"slow", "200m", 504, kExceeded, 1},
      {"n1", "30S", 200, "", 1},
      {"n1", "99999999H", 200, "", 1},
      {"n1", "5x", 400, R"({"code":3,"message":"invalid grpc-timeout: 5x","details":[]})", 0},
      {"n1", "123456789S", 400, R"({"code":3,"message":"invalid grpc-timeout: 123456789S","details":[]})", 0},
      {"n1", "+5S", 400, R"({"code":3,"message":"invalid grpc-timeout: +5S","details":[]})", 0},
  };
  for (const auto& c : cases) {
    // The counter runs on across cases, so each is judged by its difference.
    const int before = calls_.load();
    const auto w = Get(c.name, c.timeout);
    EXPECT_EQ(w.Status(), c.status) << c.timeout << ": " << w.body();
    if (!c.body.empty()) {
      EXPECT_EQ(w.body(), c.body) << c.timeout;
    }
    EXPECT_EQ(calls_.load() - before, c.handler_calls) << c.timeout;
  }
}

// What the handler hands on to its own outbound calls.
TEST_F(PipelineUpstreamTest, TheHandlerSeesTheDeadlineOfTheHeader) {
  const auto before = system_clock::now();
  ASSERT_EQ(Get("n1", "30S").Status(), 200);
  // The deadline is set between the two clock readings, so it cannot exceed the later one plus
  // 30s; the lower bound leaves a second of slack.
  EXPECT_GT(seen_deadline_, before + 29s);
  EXPECT_LE(seen_deadline_, system_clock::now() + 30s);

  ASSERT_EQ(Get("n1", "").Status(), 200);
  // Without the header the call has no deadline, shown as the largest time point.
  EXPECT_EQ(seen_deadline_, system_clock::time_point::max());
}

}  // namespace
}  // namespace vorn::portune::grpcgateway
