// The OpenAPI documents that the running gateway serves under "/swagger/"
// carry the API files' documentation and the fields a request must set.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test/e2e/sandbox/sandbox_run.h"

namespace vorn::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Documents are fetched over HTTP from a running sandbox, parsed, and compared with expected
// descriptions, required fields and schemas. The first part looks up single fields in documents
// named here. The second takes its list of documents from the served swagger-initializer.js, so a
// newly listed one is checked without a change to this test.
TEST(OpenAPIDocsTest, ServedDocumentsDescribeTheirFields) {
  const fs::path dir = fs::temp_directory_path() / ("vorn-openapi-docs-e2e-" + std::to_string(::getpid()));
  SandboxRun run(dir.string());
  ASSERT_TRUE(run.Ready()) << run.Output();
  ASSERT_EQ(run.Env("REST_READY"), "true") << run.Output();
  // A wrong status is recorded without ending the test, as an ASSERT cannot be used in a lambda
  // that returns a value. With exceptions turned off, a body that is not JSON yields a discarded
  // value instead of throwing here.
  auto document = [&](const std::string& folder) {
    const HttpAnswer got = HttpCall("GET", run.Env("REST_URL") + "/swagger/" + folder + "/rpc.swagger.json");
    EXPECT_EQ(got.status, 200) << folder;
    return Json::parse(got.body, nullptr, false);
  };

  const Json system = document("system/v1alpha2");
  const Json& params =
      system["paths"]["/apis/system.vorn.io/v1alpha2/workspaces/{workspaceId}/user-permissions"]["get"]["parameters"];
  ASSERT_TRUE(params.is_array() && !params.empty()) << system.dump();
  EXPECT_EQ(params[0]["name"], "workspaceId");
  EXPECT_EQ(params[0].value("description", ""), "workspaceId ID of workspace");

  const Json core = document("core/v1beta2");
  // A definition with no "required" list reads as an empty array, so the search below fails as an
  // ordinary expectation.
  const Json required = core["definitions"]["edgeunitEdgeUnitSpec"].value("required", Json::array());
  EXPECT_NE(std::find(required.begin(), required.end(), "kubeedgeVersion"), required.end()) << required.dump();

  // The core documents carry the meanings of their fields and sum up every route.
  struct Field {
    // The first three members form the lookup path. For "core/v1beta1", "v1beta1EdgeUnitCondition"
    // and "lastHeartbeatTime", the text compared is
    // definitions.v1beta1EdgeUnitCondition.properties.lastHeartbeatTime.description in that
    // folder's document.
    std::string folder, definition, property, description;
  };
  for (const Field& f : std::vector<Field>{
           {"core/v1beta2", "edgeunitEdgeUnitSpec", "deleteNamespace",
            "Whether the KubeEdge namespace in the member cluster is deleted when the edge unit is removed."},
           {"core/v1beta1", "v1beta1EdgeUnitCondition", "lastHeartbeatTime", "Last check, Unix seconds."},
           {"core/v1alpha1", "v1alpha1NodeGroupSpec", "nodes", "Names of nodes taken into the group by name."},
           {"core/v1alpha2", "workspaceClusterInfo", "name", "The member cluster's name."},
       }) {
    const Json doc = document(f.folder);
    EXPECT_EQ(doc["definitions"][f.definition]["properties"][f.property].value("description", ""), f.description)
        << f.folder << " " << f.definition << "." << f.property;
  }
  EXPECT_EQ(core["paths"]["/apis/core.vorn.io/v1beta2/edgeunits/{name}"]["get"].value("summary", ""),
            "Reads an edge unit.");

  // Every served document types the error details and declares the
  // archive routes' answers as files.
  const HttpAnswer initializer = HttpCall("GET", run.Env("REST_URL") + "/swagger/swagger-initializer.js");
  ASSERT_EQ(initializer.status, 200);
  // Group 1 is the folder in the form document() takes: an entry with
  // "./core/v1beta2/rpc.swagger.json" gives "core/v1beta2".
  const std::regex listed(R"re(url: "\./([a-z0-9/]+)/rpc\.swagger\.json")re");
  std::vector<std::string> folders;
  for (std::sregex_iterator it(initializer.body.begin(), initializer.body.end(), listed), end; it != end; ++it) {
    folders.push_back((*it)[1].str());
  }
  // Guards the loop below, which would check nothing if the pattern stopped matching the script.
  EXPECT_GE(folders.size(), 8u) << initializer.body;
  int archives = 0;
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    const Json doc = document(folder);
    // Compares the whole definition, so an extra member fails as well as a missing one; the order
    // of keys does not matter.
    EXPECT_EQ(doc["definitions"]["protobufAny"],
              Json::parse(R"({"type":"object","properties":{"@type":{"type":"string"}},"additionalProperties":{}})"));
    EXPECT_EQ(doc["definitions"]["rpcStatus"]["properties"]["details"],
              Json::parse(R"({"type":"array","items":{"$ref":"#/definitions/protobufAny"}})"));
    for (const auto& [path, operations] : doc["paths"].items()) {
      // Matching the end of the path catches the route under any version and with or without a
      // workspace in front.
      if (!path.ends_with("/batch-nodes/{name}/cert")) continue;
      ++archives;
      EXPECT_EQ(operations["get"]["produces"], Json::array({"application/x-tar"})) << path;
      EXPECT_EQ(operations["get"]["responses"]["200"]["schema"], Json::parse(R"({"type":"file"})")) << path;
    }
  }
  // v1alpha1's route, v1alpha2's in a workspace and without.
  EXPECT_EQ(archives, 3);

  const Json batch = document("batch/v1alpha1");
  EXPECT_EQ(batch["definitions"]["v1alpha1BatchNodeSpec"]["properties"]["edgeRepo"].value("description", ""),
            "image repository of the edge components");
  // The sandbox object lives until the end of this scope, so it is interrupted explicitly before
  // its directory is deleted.
  run.Interrupt();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vorn::e2e
