// Caller JSON that is not what a route reads, posted to the real REST API:
// each is refused as the caller's error in the API's own words, and nothing
// of it reaches the container-management service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "pkg/kubeclient/machinery/json.h"
#include "test/e2e/sandbox/sandbox_run.h"

namespace vorn::e2e {
namespace {

namespace fs = std::filesystem;
using kubeclient::Json;

// Each case goes to a live sandbox as the admin, and the answer's status and message must match
// the table exactly. The journal at the control URL is cleared before the first post and read
// after the last one, so a single look at it covers all the cases together. Keep that order: a
// call journalled before the clearing must not count against them.
class CallerJsonTest : public ::testing::Test {
 protected:
  fs::path dir_ = fs::temp_directory_path() / ("vorn-caller-json-e2e-" + std::to_string(::getpid()));
  // The test's SandboxRun is a local of the test body, so it is already destroyed when TearDown
  // deletes the directory it ran in, also when an ASSERT ends the test early.
  void TearDown() override { fs::remove_all(dir_); }
};

TEST_F(CallerJsonTest, WrongBodiesAreRefusedInOurWordsAndNeverForwarded) {
  SandboxRun run(dir_.string(), "--no-stewel");
  ASSERT_TRUE(run.Ready()) << run.Output();
  const std::string rest = run.Env("REST_URL");
  const std::string control = run.Env("QUARN_CONTROL_URL");
  const std::string admin = run.Env("ADMIN_TOKEN");
  ASSERT_EQ(HttpCall("DELETE", control + "/calls").status, 200);

  const std::string services = "/apis/core.vorn.io/v1alpha1/clusters/edge-1/namespaces/default/services";
  const std::string devices = "/apis/core.vorn.io/v1beta1/clusters/edge-1/namespaces/default/devices";
  // The services route takes its object as JSON text inside the "data" string, hence the doubled
  // escapes. The devices route takes the object itself, and there the bad JSON sits in the inner
  // strings "protocol" and "visitors". The columns count within that inner text: "[1" has two
  // characters, so its missing end is reported at column 3.
  const struct {
    std::string path;
    std::string body;
    int status;
    std::string message;
  } cases[] = {
      {services, R"({"data":"{\"metadata\":5}"})", 400,
       "json: cannot unmarshal number into field metadata of type object"},
      {services, R"({"data":"{\"metadata\":\"x\"}"})", 400,
       "json: cannot unmarshal string into field metadata of type object"},
      {services, R"({"data":"{\"metadata\":{\"name\":\"web\"},\"spec\":{\"ports\":[{\"port\":true}]}}"})", 400,
       "json: cannot unmarshal boolean into field spec.ports.port of type int32"},
      {services, R"({"data":"x"})", 400, "parse error at line 1, column 1: invalid character 'x'"},
      {devices, R"({"metadata":{"name":"d1"},"spec":{"protocol":"x"}})", 500,
       "faield to buildDeviceSpec: failed to convert the device protocol: failed to convert the device "
       "protocolConfigData: parse error at line 1, column 1: invalid character 'x'"},
      {devices, R"({"metadata":{"name":"d1"},"spec":{"properties":[{"name":"p","visitors":"[1"}]}})", 500,
       "faield to buildDeviceSpec: failed to convert the device properties: failed to convert the device Visitors: "
       "failed to convert the device protocolConfigData: parse error at line 1, column 3: unexpected end of JSON "
       "input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    HttpAnswer a = HttpCall("POST", rest + c.path, c.body, admin);
    EXPECT_EQ(a.status, c.status) << a.body;
    auto j = kubeclient::ParseJson(a.body);
    ASSERT_TRUE(j.ok()) << a.body;
    EXPECT_EQ(j->value("message", ""), c.message) << a.body;
  }

  HttpAnswer calls = HttpCall("GET", control + "/calls");
  ASSERT_EQ(calls.status, 200);
  auto journal = kubeclient::ParseJson(calls.body);
  ASSERT_TRUE(journal.ok()) << calls.body;
  // Other calls may stand in the journal; just a method name containing "Create" fails the test.
  for (const auto& call : *journal) {
    const std::string method = call.value("method", "");
    EXPECT_EQ(method.find("Create"), std::string::npos) << method;
  }
}

}  // namespace
}  // namespace vorn::e2e
