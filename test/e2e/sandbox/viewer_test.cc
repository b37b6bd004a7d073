// The seeded workspace viewer, who may only read, through the real gateway
// on 127.0.0.1: every write route of every served version refuses it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "test/e2e/sandbox/rest_routes.h"
#include "test/e2e/sandbox/sandbox_run.h"
#include "test/e2e/sandbox/seed_table.h"

namespace vorn::e2e {
namespace {

namespace fs = std::filesystem;

TEST(ViewerTest, EveryWriteRouteRefusesTheWorkspaceViewer) {
  const fs::path dir = fs::temp_directory_path() / ("vorn-viewer-e2e-" + std::to_string(::getpid()));
  auto table = SeededPermissionTable();
  ASSERT_TRUE(table.ok()) << table.status();
  auto routes = GatewayRoutes();
  ASSERT_TRUE(routes.ok()) << routes.status();
  {
    SandboxRun run(dir.string(), "--no-stewel");
    ASSERT_TRUE(run.Ready()) << run.Output();
    ASSERT_EQ(run.Env("REST_READY"), "true") << run.Output();
    const std::string rest = run.Env("REST_URL");
    const std::string viewer = run.Env("USER_TOKEN");

    // What it may do, it still does.
    HttpAnswer read = HttpCall("GET", rest + "/apis/core.vorn.io/v1beta2/workspaces/1/edgeunits", "", viewer);
    EXPECT_EQ(read.status, 200) << read.body;

    for (const RestRoute& r : *routes) {
      if (r.method == "GET") continue;
      HttpAnswer answer = HttpCall(r.method, rest + r.sample, "{}", viewer);
      EXPECT_EQ(answer.status, 403) << r.method << " " << r.path << ": " << answer.body;
      // Refused by the permission table, or, where the request names a
      // namespace the gateway checks, by the reach check before it.
      auto permission = table->Match(PathSegments(r.sample), r.method);
      const std::string lacked = "the current user has no " + permission.value_or("<unlisted>") + " permission";
      EXPECT_TRUE(answer.body.find(lacked) != std::string::npos ||
                  answer.body.find("cannot to access") != std::string::npos)
          << r.method << " " << r.path << ": " << answer.body;
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vorn::e2e
