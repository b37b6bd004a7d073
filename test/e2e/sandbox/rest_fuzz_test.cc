// The shared REST fuzzer over the served edge routes, through the real
// gateway on 127.0.0.1: every mutated body gets an answer, and the server
// still serves afterwards.
#include "test/e2e/sandbox/rest_fuzz.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <set>

#include "absl/strings/str_join.h"
#include "test/e2e/sandbox/sandbox_run.h"

namespace vorn::e2e {
namespace {

namespace fs = std::filesystem;

// Equal type, count and seed must give equal lists, and seeds 7 and 8 different ones, so a run can
// be repeated from its seed alone.
TEST(RestFuzzTest, MutationsAreRepeatableAndVaried) {
  const std::string type = "vorn.io.api.core.v1beta2.edgeunit.EdgeUnitCreateRequest";
  const auto a = MutatedBodies(type, 40, 7);
  EXPECT_EQ(a, MutatedBodies(type, 40, 7));
  EXPECT_NE(a, MutatedBodies(type, 40, 8));
  const std::set<std::string> distinct(a.begin(), a.end());
  // The set drops repeats: at least 31 of the 40 bodies must differ, which leaves room for a few
  // mutations that coincide.
  EXPECT_GT(distinct.size(), 30u);
  // The skeleton sets nested members, so mutations reach below the top.
  EXPECT_NE(a.front().find("\"metadata\":{"), std::string::npos) << a.front();
}

TEST(RestFuzzTest, EdgeRoutesAnswerEveryMutatedBody) {
  const fs::path dir = fs::temp_directory_path() / ("vorn-rest-fuzz-e2e-" + std::to_string(::getpid()));
  auto all = GatewayRoutes();
  ASSERT_TRUE(all.ok()) << all.status();
  const auto routes = RoutesOfServices(*all, {"vorn.io.api.core.v1beta2.EdgeUnits", "vorn.io.api.core.v1beta2.Devices"});
  // With too few routes the checks below would pass while hardly anything was sent.
  ASSERT_GT(routes.size(), 10u);
  {
    // The inner block ends the sandbox before the directory is removed, since the destructor
    // interrupts the launcher and waits for it.
    SandboxRun run(dir.string(), "--no-stewel");
    ASSERT_TRUE(run.Ready()) << run.Output();
    ASSERT_EQ(run.Env("REST_READY"), "true") << run.Output();
    const FuzzReport report =
        FuzzRoutes(routes, {.rest_url = run.Env("REST_URL"), .bearer = run.Env("ADMIN_TOKEN"), .bodies_per_route = 8});
    // A lower bound: 11 routes, for example, need at least 88 requests.
    EXPECT_GE(report.sent, static_cast<int>(routes.size()) * 8);
    for (const auto& [status, n] : report.statuses) std::cout << "status " << status << ": " << n << ", first: " << report.first_of_status.at(status) << "\n";
    EXPECT_TRUE(report.unanswered.empty()) << absl::StrJoin(report.unanswered, "\n");
    // The map has one entry per status, so this asks only that some request was answered 400.
    EXPECT_GT(report.statuses.count(400), 0u);
    // A fresh, valid request afterwards shows that the server outlived the fuzzing; status 0 would
    // mean no answer.
    const HttpAnswer after =
        HttpCall("GET", run.Env("REST_URL") + "/apis/core.vorn.io/v1beta2/workspaces/1/edgeunits", "", run.Env("ADMIN_TOKEN"));
    EXPECT_EQ(after.status, 200) << after.body;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vorn::e2e
