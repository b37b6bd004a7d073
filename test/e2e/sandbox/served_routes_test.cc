// Every REST route of the gateway reaches a service: through the real
// programs on 127.0.0.1, no route answers 501 "unknown service".
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "test/e2e/sandbox/rest_routes.h"
#include "test/e2e/sandbox/sandbox_run.h"

namespace vorn::e2e {
namespace {

namespace fs = std::filesystem;

TEST(ServedRoutesTest, EveryRouteReachesAService) {
  const fs::path dir = fs::temp_directory_path() / ("vorn-served-routes-e2e-" + std::to_string(::getpid()));
  auto routes = GatewayRoutes();
  ASSERT_TRUE(routes.ok()) << routes.status();
  {
    SandboxRun run(dir.string(), "--no-stewel");
    ASSERT_TRUE(run.Ready()) << run.Output();
    ASSERT_EQ(run.Env("REST_READY"), "true") << run.Output();
    int answered = 0;
    for (const RestRoute& r : *routes) {
      // Reads only: a write of "{}" could change what the seed holds for the
      // next route, and whether a service is there shows on reads as well.
      if (r.method != "GET") continue;
      HttpAnswer answer = HttpCall("GET", run.Env("REST_URL") + r.sample, "", run.Env("ADMIN_TOKEN"));
      EXPECT_NE(answer.status, 0) << r.path;
      EXPECT_FALSE(answer.status == 501 && answer.body.find("unknown service") != std::string::npos)
          << r.method << " " << r.path << " (" << r.service << "): " << answer.body;
      ++answered;
    }
    EXPECT_GT(answered, 100);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vorn::e2e
