/*
 * Builds a tree from the fixture's Items service and sends requests through Serve into recording
 * writers. One test compares the served UI files with the package on disk and looks into the
 * generated document; the other covers redirects and the 404 answer. The first needs
 * PORTUNE_SOURCE_DIR to be set and the swagger-ui-dist package to be present below it.
 */
#include "pkg/portune/grpcgateway/handler/swagger.h"

#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "pkg/portune/grpcgateway/testdata/gateway_fixture.pb.h"
#include "pkg/portune/grpcgateway/testdata/recording_writer.h"

namespace vorn::portune::grpcgateway::handler {
namespace {

using grpcgateway::testing::MakeRequest;
using grpcgateway::testing::RecordingWriter;

// Found through a generated message of the same proto file; a name the file does not declare would
// give null.
const google::protobuf::ServiceDescriptor* Items() {
  return ::vorn::io::test::gateway::v1::Item::descriptor()->file()->FindServiceByName("Items");
}

// Binary mode keeps the comparison exact to the byte. A file that cannot be opened reads as an
// empty string, so the mismatch shows up in the caller's comparison.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(SwaggerTest, ServesTheUIUnchangedAndTheDocuments) {
  const SwaggerTree tree = SwaggerTree::Build({Items()});
  const std::string dist = std::string(std::getenv("PORTUNE_SOURCE_DIR")) + "/third_party/npm/node_modules/swagger-ui-dist/";

  RecordingWriter index;
  tree.Serve(MakeRequest("GET", "/swagger/"), index);
  EXPECT_EQ(index.Status(), 200);
  EXPECT_EQ(index.GetHeader("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(index.body(), ReadFile(dist + "index.html"));

  RecordingWriter bundle;
  tree.Serve(MakeRequest("GET", "/swagger/swagger-ui-bundle.js"), bundle);
  EXPECT_EQ(bundle.body(), ReadFile(dist + "swagger-ui-bundle.js"));

  RecordingWriter init;
  tree.Serve(MakeRequest("GET", "/swagger/swagger-initializer.js"), init);
  // Shows that the script is the generated one: it names the fixture's document, relative to the
  // UI's page.
  EXPECT_THAT(init.body(), ::testing::HasSubstr("./vorn/io/test/gateway/v1/rpc.swagger.json"));

  RecordingWriter doc;
  tree.Serve(MakeRequest("GET", "/swagger/vorn/io/test/gateway/v1/rpc.swagger.json"), doc);
  // Stops the test here on any other status, since parsing the 404 text as JSON would throw.
  ASSERT_EQ(doc.Status(), 200);
  const auto json = nlohmann::json::parse(doc.body());
  EXPECT_EQ(json["swagger"], "2.0");
  // The parsed document is const, so operator[] cannot add a missing key and must be given keys
  // that exist.
  const auto& get = json["paths"]["/apis/test.vorn.io/v1/clusters/{cluster}/items/{name}"]["get"];
  EXPECT_EQ(get["operationId"], "Items_GetItem");
  EXPECT_EQ(get["responses"]["200"]["schema"]["$ref"], "#/definitions/v1Item");
  // The same method appears under a second, workspace-scoped path, and the path below ends in a
  // ":pause" verb, so the document has to carry both forms.
  EXPECT_TRUE(json["paths"].contains("/apis/test.vorn.io/v1/workspaces/{workspaceId}/clusters/{cluster}/items/{name}"));
  EXPECT_TRUE(json["paths"].contains("/apis/test.vorn.io/v1/clusters/{cluster}/items/{name}:pause"));
  EXPECT_EQ(json["definitions"]["v1Item"]["properties"]["size"]["format"], "int64");
  EXPECT_TRUE(json["definitions"].contains("rpcStatus"));
  const auto& list = json["paths"]["/apis/test.vorn.io/v1/clusters/{cluster}/items"]["get"]["parameters"];
  std::vector<std::string> names;
  for (const auto& p : list) names.push_back(p["name"]);
  // "cluster" comes from the path, while "page.pageSize" is a field of a nested message written
  // with a dot. The superset match lets the method gain parameters without breaking the test.
  EXPECT_THAT(names, ::testing::IsSupersetOf({"cluster", "page.pageSize", "names", "phase"}));
}

TEST(SwaggerTest, FileServerRules) {
  const SwaggerTree tree = SwaggerTree::Build({Items()});
  RecordingWriter redirect;
  tree.Serve(MakeRequest("GET", "/swagger/index.html"), redirect);
  EXPECT_EQ(redirect.Status(), 301);
  EXPECT_EQ(redirect.GetHeader("Location"), "./");

  RecordingWriter folder;
  // "vorn" is no stored file, only the first part of the document's name, so this goes through the
  // prefix lookup and not the file lookup.
  tree.Serve(MakeRequest("GET", "/swagger/vorn"), folder);
  EXPECT_EQ(folder.Status(), 301);
  EXPECT_EQ(folder.GetHeader("Location"), "vorn/");

  RecordingWriter missing;
  // Neither a file nor the start of any folder, so it must end in 404 and not in a redirect to
  // "nope.js/".
  tree.Serve(MakeRequest("GET", "/swagger/nope.js"), missing);
  EXPECT_EQ(missing.Status(), 404);
  EXPECT_EQ(missing.body(), "404 page not found\n");
}

}  // namespace
}  // namespace vorn::portune::grpcgateway::handler
