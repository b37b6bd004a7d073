// The RPC port of the real portune, on the sandbox, as a client of another
// make calls it: python's gRPC library, and raw HTTP/2 frames through
// python's h2 where that library would not send them. The script beside
// this test seeds a thousand units and runs the cases; each case's outcome
// is checked here.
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


TEST(RpcConformanceTest, AStockClientIsServedAsByTheLibrarysOwnServer) {
  // The tools are part of the test: without them it fails.
  Json got;
  RunStockClientScript("rpc_conformance.py", {}, &got);
  if (HasFatalFailure()) return;

  struct Case {
    std::string name;
    Json want;  // each key of it as the outcome must have it
  };
  const std::vector<Case> cases = {
      // Sent with text and binary metadata; the port sends none back.
      {"metadata both ways", {{"code", "OK"}, {"header", Json::array()}, {"trailer", Json::array()}}},
      {"deadline", {{"code", "DEADLINE_EXCEEDED"}}},
      {"cancel", {{"code", "CANCELLED"}}},
      {"over the 4 MiB bound",
       {{"code", "RESOURCE_EXHAUSTED"},
        {"message", "grpc: received message larger than max (4194309 vs. 4194304)"},
        {"next", true}}},
      {"compressed request",
       {{"code", "UNIMPLEMENTED"},
        {"message", "grpc: Decompressor is not installed for grpc-encoding \"gzip\""},
        {"next", "OK"}}},
      // Past the hundred streams a connection takes, the library waits.
      {"many streams on one channel", {{"OK", 500}}},
      {"64 callers of large answers over 4 connections", {{"codes", {{"OK", 192}}}, {"sizes", 1}}},
      // The oldest held answers are reset with ENHANCE_YOUR_CALM, which a
      // gRPC client reads as RESOURCE_EXHAUSTED; the rest wait, and the
      // call the reader takes window for is answered.
      {"zero-window reader", {{"announced", 100}, {"other", "0"}}},
      // REFUSED_STREAM for the one past the bound; the others stay open.
      {"streams past the bound", {{"announced", 100}, {"past", 7}, {"held reset", 0}, {"goaway", nullptr}, {"other", "0"}}},
      {"long status message", {{"code", "NOT_FOUND"}, {"ends", "\u2026"}, {"prompt", true}, {"next", "OK"}}},
      // The oldest stalled reader's first list is reset (ENHANCE_YOUR_CALM).
      {"shared bound", {{"probe", "OK"}, {"drained", {{"0", 20}}}, {"oldest", 11}, {"goaway", nullptr}}},
      // Answers that start in a window shorter than their message prefix.
      {"tiny windows",
       {{"stream window 1", "whole"},
        {"stream window 2", "whole"},
        {"stream window 3", "whole"},
        {"stream window 4", "whole"},
        {"connection window 3", "whole"}}},
      {"long headers",
       {{"near 1 MiB", "OK"},
        {"one long field", "OK"},
        {"next", "OK"},
        {"far past", 11}}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(got.contains(c.name)) << c.name;
    const Json& outcome = got[c.name];
    for (const auto& [key, value] : c.want.items()) {
      EXPECT_EQ(outcome.value(key, Json()), value) << c.name << ": " << key << " in " << outcome.dump();
    }
  }
  EXPECT_GT(got["64 callers of large answers over 4 connections"].value("size", 0), 900000)
      << "the answers are the unpaged list of a thousand units";
  const Json& resets = got["zero-window reader"]["resets"];
  EXPECT_GT(resets.value("11", 0), 0) << resets.dump();
  EXPECT_GT(resets.value("None", 0), 0) << "what fits is kept: " << resets.dump();
  EXPECT_EQ(resets.size(), 2u) << resets.dump();
  EXPECT_THAT(got["long headers"].value("past 1 MiB", ""),
              ::testing::MatchesRegex(
                  "RESOURCE_EXHAUSTED request header list of [0-9]+ bytes is larger than the limit of 1048576"));
  EXPECT_GT(got["tiny windows"].value("wide", 0), 5) << got["tiny windows"].dump();
  const Json& status = got["long status message"];
  EXPECT_EQ(status.value("starts", ""), "the edgeunit " + std::string(27, 'b')) << status.dump();
  EXPECT_GT(status.value("length", 0), 1000) << status.dump();
}

}  // namespace
}  // namespace vorn::e2e
