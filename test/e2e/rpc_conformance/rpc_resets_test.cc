// Resets and cancels against the real portune's RPC port, from clients of
// another make: raw HTTP/2 frames through python's h2 and python's gRPC
// library. A client that cancels calls steadily keeps its connection, one
// that floods resets loses it, and every stream the port takes ends. The
// script beside this test seeds a thousand units and runs the cases; each
// case's outcome is checked here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "nlohmann/json.hpp"
#include "test/e2e/rpc_conformance/stock_client_script.h"

namespace vorn::e2e {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// How long each steady case runs: past what a rate of a thousand resets
// and 33 a second allowed at 200 cancels a second.
constexpr char kSeconds[] = "15";

TEST(RpcResetsTest, CallersThatCancelKeepTheirConnectionAndAFloodLosesIt) {
  Json got;
  RunStockClientScript("rpc_resets.py", {kSeconds}, &got);
  if (HasFatalFailure()) return;

  const Json& steady = got["steady cancels"];
  EXPECT_EQ(steady.value("goaway", Json(0)), nullptr) << steady.dump();
  EXPECT_EQ(steady.value("ended", true), false) << steady.dump();
  EXPECT_EQ(steady.value("probes unanswered", -1), 0) << steady.dump();
  EXPECT_GT(steady.value("probes answered", 0), 0) << steady.dump();
  EXPECT_EQ(steady.value("last", ""), "0") << steady.dump();
  EXPECT_GT(steady.value("cancels", 0.0), 1000 + 33 * steady.value("seconds", 0.0)) << steady.dump();

  // ENHANCE_YOUR_CALM.
  const Json& flood = got["rapid reset"];
  EXPECT_EQ(flood.value("goaway", Json()), 11) << flood.dump();
  EXPECT_EQ(flood.value("ended", false), true) << flood.dump();

  // The calls on long deadlines all succeed beside those whose deadline
  // passed; the short ones end either way.
  const Json& deadlines = got["short deadlines"];
  ASSERT_TRUE(deadlines.contains("long")) << deadlines.dump();
  EXPECT_EQ(deadlines["long"].size(), 1u) << deadlines.dump();
  EXPECT_GT(deadlines["long"].value("OK", 0), 0) << deadlines.dump();
  for (const auto& [code, n] : deadlines["short"].items()) {
    EXPECT_THAT(code, ::testing::AnyOf("OK", "DEADLINE_EXCEEDED")) << deadlines.dump();
  }

  const Json& watched = got["watched streams"];
  EXPECT_EQ(watched.value("stuck", Json()), Json::array()) << watched.dump();
  ASSERT_TRUE(watched.contains("ends")) << watched.dump();
  EXPECT_GT(watched["ends"].value("status 0", 0), 0) << watched.dump();
  for (const auto& [end, n] : watched["ends"].items()) {
    EXPECT_FALSE(end.starts_with("connection ended")) << watched.dump();
  }
}

}  // namespace
}  // namespace vorn::e2e
