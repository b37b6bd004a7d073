/*
 * Checks the OpenAPI documents against hand-written expectations and an outside validator. Most
 * tests read the API's own documents, which Documents builds once from the linked rpc files and
 * Document parses afresh for each caller; the comment test instead puts comments into a copy of a
 * fixture's descriptor and generates from that. Tables of cases look up single descriptions, while
 * other tests walk whole documents or files, some of them counting what they visited so that an
 * empty walk cannot pass. The validator test writes the documents to a temporary folder, with two
 * copies broken on purpose, and runs node on them.
 */
#include "pkg/portune/grpcgateway/handler/openapi.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "google/protobuf/descriptor.h"
#include "google/protobuf/descriptor.pb.h"
#include "pkg/portune/grpcgateway/testdata/gateway_fixture.pb.h"

namespace vorn::portune::grpcgateway::handler {
namespace {

using Json = nlohmann::json;

// The documents the gateway serves: every service of the API's rpc files.
const std::map<std::string, std::string>& Documents() {
  // Built on the first call and shared by the tests of the process, so the services are turned
  // into documents only once. The returned reference stays valid because the map is static.
  static const auto docs = [] {
    std::vector<const google::protobuf::ServiceDescriptor*> services;
    for (const char* name : {"core/v1alpha1/rpc.proto", "core/v1alpha2/rpc.proto", "core/v1beta1/rpc.proto",
                             "core/v1beta2/rpc.proto", "batch/v1alpha1/rpc.proto", "batch/v1alpha2/rpc.proto",
                             "system/v1alpha1/rpc.proto", "system/v1alpha2/rpc.proto"}) {
      const auto* file = google::protobuf::DescriptorPool::generated_pool()->FindFileByName(name);
      // ADD_FAILURE rather than ASSERT, which returns without a value and so cannot be used in a
      // function that gives one back. The test that asked first is marked failed, and the null
      // check in the loop below lets the other files go on.
      if (file == nullptr) ADD_FAILURE() << name << " is not linked";
      for (int i = 0; file != nullptr && i < file->service_count(); ++i) services.push_back(file->service(i));
    }
    return GenerateOpenAPI(services);
  }();
  return docs;
}

// Parses a new copy at each call, so a caller may change it, as the validator test does, but must
// hold it while using references into it. An unknown folder gives an empty object, not an
// exception.
Json Document(const std::string& folder) {
  auto it = Documents().find(folder);
  if (it == Documents().end()) return Json::object();
  return Json::parse(it->second);
}

// A route's parameter by name, or null.
Json Parameter(const Json& doc, const std::string& path, const std::string& verb, const std::string& name) {
  // Both keys are checked first, since [] on a const Json must not be given a missing key.
  if (!doc["paths"].contains(path) || !doc["paths"][path].contains(verb)) return nullptr;
  // The generator leaves "parameters" out when a route has none; the empty array stands in for it.
  for (const Json& p : doc["paths"][path][verb].value("parameters", Json::array())) {
    if (p["name"] == name) return p;
  }
  return nullptr;
}

// Comments reach the declarations their locations point at: a method's first
// paragraph sums it up, the rest describes it; trailing comments are no
// documentation.
TEST(OpenAPITest, CommentsDescribeTheirDeclarations) {
  const google::protobuf::FileDescriptor* file = ::vorn::io::test::gateway::v1::Item::descriptor()->file();
  google::protobuf::FileDescriptorSet set;
  google::protobuf::FileDescriptorProto* proto = set.add_file();
  // CopyTo does not carry source locations over, so the comments below are the only ones the copy
  // has.
  file->CopyTo(proto);
  // path is a protobuf source location: field numbers of the descriptor messages alternate with
  // indexes counted from 0. {4, 1, 2, 7} is message 1, field 7; {5, 0, 2, 1} is enum 0, value 1;
  // {6, 0, 2, 0} is service 0, method 0. The indexes follow the order of declaration in the
  // fixture, so moving a declaration there sends a comment to another target.
  auto comment = [&](std::vector<int> path, const std::string& leading, const std::string& trailing = "") {
    auto* loc = proto->mutable_source_code_info()->add_location();
    for (int p : path) loc->add_path(p);
    if (!leading.empty()) loc->set_leading_comments(leading);
    if (!trailing.empty()) loc->set_trailing_comments(trailing);
  };
  comment({6, 0, 2, 0}, " Reads one item.\n\n Answers NotFound when\n it is missing.\n");
  comment({4, 1}, " what an item is\n");
  comment({4, 1, 2, 1}, " name of the item\n");
  comment({4, 1, 2, 7}, "", " a note of the developer's\n");
  comment({4, 2, 2, 1}, " name of the item to read\n");
  comment({4, 2, 2, 2}, " the item's workspace\n");
  comment({5, 0}, " phase of an item\n");
  comment({5, 0, 2, 1}, " it runs\n");
  const DocComments docs = DocComments::FromDescriptorSet(set.SerializeAsString());
  EXPECT_EQ(docs.Of("vorn.io.test.gateway.v1.Phase.RUNNING"), "it runs");
  EXPECT_EQ(docs.Of("vorn.io.test.gateway.v1.Item.note"), "");

  const google::protobuf::ServiceDescriptor* items = file->FindServiceByName("Items");
  // The fixture's package does not begin with "vorn.io.api.", so the folder is the whole package
  // with slashes. at throws if the document is missing.
  const Json doc = Json::parse(GenerateOpenAPI({items}, docs).at("vorn/io/test/gateway/v1"));
  const Json& get = doc["paths"]["/apis/test.vorn.io/v1/clusters/{cluster}/items/{name}"]["get"];
  // The blank line in the comment parts summary from description; the single line break inside the
  // second paragraph becomes a blank.
  EXPECT_EQ(get["summary"], "Reads one item.");
  EXPECT_EQ(get["description"], "Answers NotFound when it is missing.");
  // Without a comment the method's name sums it up.
  EXPECT_EQ(doc["paths"]["/apis/test.vorn.io/v1/clusters/{cluster}/items"]["get"].value("summary", ""), "List items.");
  EXPECT_FALSE(doc["paths"]["/apis/test.vorn.io/v1/clusters/{cluster}/items"]["get"].contains("description"));
  EXPECT_EQ(doc["paths"]["/apis/test.vorn.io/v1/namespaces/{namespace}/services/{name}/json"]["get"].value("summary", ""),
            "Get service JSON.");
  const Json name = Parameter(doc, "/apis/test.vorn.io/v1/clusters/{cluster}/items/{name}", "get", "name");
  EXPECT_EQ(name.value("description", ""), "name of the item to read");
  // A path variable is described by the comment of the request field it fills, here the one placed
  // at {4, 2, 2, 2}.
  const Json workspace =
      Parameter(doc, "/apis/test.vorn.io/v1/workspaces/{workspaceId}/clusters/{cluster}/items/{name}", "get", "workspaceId");
  EXPECT_EQ(workspace.value("description", ""), "the item's workspace");
  const Json& item = doc["definitions"]["v1Item"];
  EXPECT_EQ(item["description"], "what an item is");
  EXPECT_EQ(item["properties"]["name"]["description"], "name of the item");
  // This field has only a trailing comment, so its text is empty and the key is left out
  // altogether.
  EXPECT_FALSE(item["properties"]["note"].contains("description"));
  EXPECT_EQ(doc["definitions"]["v1Phase"]["description"], "phase of an item");
}

TEST(OpenAPITest, FieldsAreDescribedInTheAPIsOwnWords) {
  struct Case {
    // An empty property means that the description of the definition itself is compared.
    std::string folder, definition, property, description;
  };
  // Definition names begin with the last part of the package, so "batchnodeBatchNodeSpec" comes
  // from a package ending in "batchnode". The long "vornioapicorev1alpha1Container" shows the way
  // out of a clash: another type had already taken the short name in that document.
  const std::vector<Case> cases = {
      {"batch/v1alpha1", "v1alpha1BatchNodeSpec", "nodeNamePrefix", "prefix of the names of the nodes that join"},
      {"batch/v1alpha1", "v1alpha1BatchNodeSpec", "socketAddress",
       "socket address of the nodes' container runtime (CRI endpoint)"},
      {"batch/v1alpha1", "v1alpha1JoinHelpResponse", "online",
       "commands of the online join, which authenticates with a join token (the join command and the token's "
       "expiry time)"},
      {"batch/v1alpha1", "v1alpha1BatchNode", "metadata", "object metadata"},
      {"batch/v1alpha1", "v1alpha1ImagePrePullTemplate", "failureTolerate",
       "ratio of failed nodes that the job tolerates, as decimal text"},
      {"batch/v1alpha1", "v1alpha1ImagePrePullTemplate", "imageSecret",
       "pull secret for a private registry, written as the secret's namespace, a slash and its name"},
      {"batch/v1alpha1", "v1alpha1NodeUpgradeJobSpec", "version", "EdgeCore version to upgrade to"},
      {"batch/v1alpha1", "v1alpha1NodeUpgradeJobStatus", "time", "time of the status, Unix seconds"},
      {"batch/v1alpha1", "v1alpha1EdgeApplicationSpec", "workloadScope", "where: the target node groups"},
      {"batch/v1alpha1", "v1alpha1OverriderConfiguration", "resourceConfigurations", "resource changes"},
      {"batch/v1alpha1", "joinconfigSingleJoinConfigSpec", "cloudCoreHostIP", "cloud-side host address for the join"},
      {"batch/v1alpha2", "batchnodeBatchNodeSpec", "socketAddress",
       "endpoint of the container runtime on the edge machines"},
      {"batch/v1alpha2", "nodetaskImagePrePullTemplate", "timeoutSeconds", "timeout, in seconds"},
      {"batch/v1alpha2", "nodetaskImagePrePullJobStatus", "time", "when this status was reached, in Unix seconds"},
      {"core/v1beta1", "v1beta1EdgeUnitSpec", "kubeedgeVersion",
       "KubeEdge version to install, \"v\" and three dot-separated numbers."},
      {"core/v1beta1", "v1beta1EdgeUnitStatus", "availableNodes", "Edge nodes of the unit that are ready."},
      {"core/v1beta1", "v1beta1Twin", "reported", "The value of the property reported by the real device."},
      {"core/v1beta1", "v1beta1DeviceSpec", "", "The desired state of a device."},
      {"core/v1beta2", "edgeunitEdgeUnitCloudCoreProtocol", "protocolTypes",
       "Transports offered; an empty list counts as websocket alone."},
      {"core/v1beta2", "edgeunitEdgeUnit", "metadata", "The unit's name, labels, annotations and times."},
      {"core/v1alpha1", "v1alpha1NodeGroupSpec", "matchLabels",
       "Node labels; nodes that carry all of them are taken into the group."},
      {"core/v1alpha1", "v1alpha1RuleEndpointSpec", "properties", "The endpoint's properties, handed to KubeEdge unchanged."},
      {"core/v1alpha2", "nodegroupNodeStatus", "selectionStatus", "Result of selecting the node into the group."},
      {"core/v1alpha2", "workspaceClusterInfo", "edgeUnitInstalled", "True when an edge unit references this cluster."},
      {"core/v1alpha2", "ruleRule", "kind", "\"Rule\"."},
      {"core/v1alpha1", "vornioapicorev1alpha1Container", "imagePullPolicy",
       "When the image is pulled: Always, Never or IfNotPresent."},
      {"core/v1alpha2", "deploymentDeploymentSpec", "replicas", "Number of pods wanted."},
      // An enumeration's meaning describes its schema.
      {"core/v1beta2", "edgeunitEdgeUnitPhase", "", "Life-cycle phase of an edge unit."},
      {"batch/v1alpha1", "v1alpha1NodeState", "", "phase of one edge node within a task"},
      {"batch/v1alpha2", "batchnodeBatchNodeTransportProtocolType", "", "protocol between edge nodes and the cloud side"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + " " + c.definition + " " + c.property);
    const Json doc = Document(c.folder);
    // Ends the test at once, because the next line reads the key from a const Json, where it has
    // to exist.
    ASSERT_TRUE(doc["definitions"].contains(c.definition));
    const Json& schema = doc["definitions"][c.definition];
    EXPECT_EQ((c.property.empty() ? schema : schema["properties"][c.property]).value("description", ""),
              c.description);
  }
}

// Every field and method of the core API's own files says what it is.
TEST(OpenAPITest, CoreFilesDescribeEveryFieldAndMethod) {
  // The walk starts at the rpc files and follows their imports; seen keeps a file that several
  // others import from being visited twice.
  std::vector<const google::protobuf::FileDescriptor*> pending;
  std::set<const google::protobuf::FileDescriptor*> seen;
  for (const char* name : {"core/v1alpha1/rpc.proto", "core/v1alpha2/rpc.proto", "core/v1beta1/rpc.proto",
                           "core/v1beta2/rpc.proto"}) {
    pending.push_back(google::protobuf::DescriptorPool::generated_pool()->FindFileByName(name));
    ASSERT_NE(pending.back(), nullptr) << name;
  }
  std::vector<const google::protobuf::Descriptor*> messages;
  while (!pending.empty()) {
    const google::protobuf::FileDescriptor* file = pending.back();
    pending.pop_back();
    // Imports outside the core packages are neither checked nor followed further.
    if (!seen.insert(file).second || !file->package().starts_with("vorn.io.api.core.")) continue;
    for (int i = 0; i < file->dependency_count(); ++i) pending.push_back(file->dependency(i));
    for (int i = 0; i < file->message_type_count(); ++i) messages.push_back(file->message_type(i));
    for (int i = 0; i < file->service_count(); ++i) {
      for (int m = 0; m < file->service(i)->method_count(); ++m) {
        EXPECT_NE(DocComments::API().Of(file->service(i)->method(m)->full_name()), "")
            << file->service(i)->method(m)->full_name();
      }
    }
  }
  // Guards against a walk that reaches next to nothing and so has nothing to fail on.
  EXPECT_GT(messages.size(), 100u);
  while (!messages.empty()) {
    const google::protobuf::Descriptor* d = messages.back();
    messages.pop_back();
    // protobuf makes up an entry message for each map field; it is not declared in the file, so it
    // has no comment to find.
    if (d->options().map_entry()) continue;
    for (int i = 0; i < d->nested_type_count(); ++i) messages.push_back(d->nested_type(i));
    for (int i = 0; i < d->field_count(); ++i) {
      EXPECT_NE(DocComments::API().Of(d->field(i)->full_name()), "") << d->field(i)->full_name();
    }
  }
}

// Every operation of every document is summed up in one line: by its
// method's comment, or else by the method's name.
TEST(OpenAPITest, EveryOperationIsSummedUp) {
  struct Case {
    std::string folder, path, verb, summary;
  };
  // The last expected summary has the form SummaryOfName gives an uncommented method; the others
  // are sentences in the manner of comments.
  const std::vector<Case> cases = {
      {"core/v1beta2", "/apis/core.vorn.io/v1beta2/workspaces/{workspaceId}/edgeunits", "get", "Lists the edge units."},
      {"core/v1beta1", "/apis/core.vorn.io/v1beta1/edgeunits/{name}/components-repository", "get",
       "Reads the image repositories of an edge unit's components."},
      {"core/v1alpha1", "/apis/core.vorn.io/v1alpha1/clusters/{cluster}/nodes/first-controlplane/address", "get",
       "Reads the address of a cluster's first control-plane node."},
      {"core/v1alpha2", "/apis/core.vorn.io/v1alpha2/workspaces/{workspaceId}/clusters/{cluster}/nodegroups", "post",
       "Creates a node group."},
      {"batch/v1alpha1", "/apis/batch.vorn.io/v1alpha1/edgeunits/{edgeunit}/batch-nodes", "get", "List batch nodes."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A route that moved fails here too: [] on the temporary copy adds a null, and value throws on
    // null.
    EXPECT_EQ(Document(c.folder)["paths"][c.path][c.verb].value("summary", ""), c.summary);
  }
  for (const auto& [folder, text] : Documents()) {
    // The parsed document is held: a range-for over a member of a temporary reads freed memory.
    const Json doc = Json::parse(text);
    for (const auto& [path, ops] : doc["paths"].items()) {
      for (const auto& [verb, op] : ops.items()) {
        const std::string summary = op.value("summary", "");
        EXPECT_FALSE(summary.empty()) << folder << " " << verb << " " << path;
        // The summary is the first paragraph, cut at a blank line, so this also demands that line
        // breaks within the paragraph were joined.
        EXPECT_EQ(summary.find('\n'), std::string::npos) << folder << " " << verb << " " << path;
      }
    }
  }
}

TEST(OpenAPITest, ParametersAreDescribedByTheirFields) {
  struct Case {
    std::string folder, path, verb, name, description;
  };
  // workspaceId appears once in the path and once in the query, so both ways of building a
  // parameter are covered.
  const std::vector<Case> cases = {
      {"system/v1alpha2", "/apis/system.vorn.io/v1alpha2/workspaces/{workspaceId}/user-permissions", "get",
       "workspaceId", "workspaceId ID of workspace"},
      {"system/v1alpha2", "/apis/system.vorn.io/v1alpha2/user-permissions", "get", "workspaceId",
       "workspaceId ID of workspace"},
      {"batch/v1alpha1", "/apis/batch.vorn.io/v1alpha1/edgeunits/{edgeunit}/batch-nodes", "get", "edgeunit",
       "name of the edge unit"},
      {"batch/v1alpha1", "/apis/batch.vorn.io/v1alpha1/edgeunits/{edgeunit}/batch-nodes", "get", "pageSize",
       "page size"},
      {"core/v1beta2", "/apis/core.vorn.io/v1beta2/workspaces/{workspaceId}/edgeunits", "get", "pageSize",
       "Units per page; 0 means 10."},
      {"core/v1beta2", "/apis/core.vorn.io/v1beta2/workspaces/{workspaceId}/edgeunits/{name}", "get", "name",
       "Name of the edge unit."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.name);
    const Json p = Parameter(Document(c.folder), c.path, c.verb, c.name);
    // Parameter gives null for a route or a name it does not find.
    ASSERT_TRUE(p.is_object());
    EXPECT_EQ(p.value("description", ""), c.description);
    // The two numbers are "integer" only because their fields are 32-bit: the generator writes
    // 64-bit ones as "string".
    EXPECT_EQ(p["type"], p["name"] == "workspaceId" || p["name"] == "pageSize" ? "integer" : "string");
  }
}

TEST(OpenAPITest, FieldsWhoseRulesRefuseEmptyAreRequired) {
  for (const std::string folder : {"core/v1beta1", "core/v1beta2"}) {
    SCOPED_TRACE(folder);
    const Json doc = Document(folder);
    // The two packages end differently, in "v1beta1" and "edgeunit", and the prefix of the
    // definition follows.
    const std::string spec = folder == "core/v1beta1" ? "v1beta1EdgeUnitSpec" : "edgeunitEdgeUnitSpec";
    ASSERT_TRUE(doc["definitions"].contains(spec));
    // The generator leaves "required" out when no field is; the empty array then fails the first
    // expectation instead of throwing.
    const Json required = doc["definitions"][spec].value("required", Json::array());
    EXPECT_THAT(required, ::testing::Contains("kubeedgeVersion"));
    // A length cap alone leaves the empty text valid.
    EXPECT_THAT(required, ::testing::Not(::testing::Contains("description")));
  }
  // A batch delete names at least one object.
  int batch_deletes = 0;
  const Json batch = Document("batch/v1alpha1");
  for (const auto& [path, ops] : batch["paths"].items()) {
    for (const auto& [verb, op] : ops.items()) {
      for (const Json& p : op.value("parameters", Json::array())) {
        // A body that takes the whole request has its schema written in place, so its properties
        // can be searched here; one given as a $ref has none and is passed over.
        if (p["in"] != "body" || !p["schema"].value("properties", Json::object()).contains("dataList")) continue;
        ++batch_deletes;
        EXPECT_THAT(p["schema"].value("required", Json::array()), ::testing::Contains("dataList")) << path;
      }
    }
  }
  // Without a single match the expectation in the loop would never have run.
  EXPECT_GT(batch_deletes, 0);
}

// Every document declares the bearer token the gateway reads, so that the UI
// offers Authorize and sends the header with every call it tries.
TEST(OpenAPITest, EveryDocumentAsksForTheBearerToken) {
  // One document for each of the eight rpc files; fewer would mean that two share a folder or that
  // one gave no service.
  ASSERT_EQ(Documents().size(), 8u);
  for (const auto& [folder, text] : Documents()) {
    SCOPED_TRACE(folder);
    const Json doc = Json::parse(text);
    const Json schemes = doc.value("securityDefinitions", Json::object());
    // A missing scheme comes back as null, so the assertion below reports it together with what
    // was declared.
    const Json scheme = schemes.value("Bearer", Json());
    ASSERT_TRUE(scheme.is_object()) << schemes.dump();
    EXPECT_EQ(scheme.value("type", ""), "apiKey");
    EXPECT_EQ(scheme.value("name", ""), "Authorization");
    EXPECT_EQ(scheme.value("in", ""), "header");
    EXPECT_THAT(scheme.value("description", ""), ::testing::HasSubstr("Bearer <token>"));
    // Compared as a whole: one requirement with an empty scope list, as OpenAPI 2.0 demands for
    // every scheme but oauth2.
    EXPECT_EQ(doc.value("security", Json()), Json::parse(R"([{"Bearer": []}])"));
  }
}

// Every document passes an OpenAPI 2.0 validator (from npm, installed with the
// build's other npm inputs); copies broken on purpose show that it looks.
TEST(OpenAPITest, DocumentsAreValidOpenAPI2) {
  namespace fs = std::filesystem;
  const fs::path modules = fs::path(std::getenv("PORTUNE_SOURCE_DIR")) / "third_party/npm/node_modules";
  ASSERT_TRUE(fs::exists(modules / "@apidevtools/swagger-parser"))
      << "no OpenAPI validator under " << modules << " (scripts/install-deps.sh installs it)";
  // The process id keeps test runs that share a temporary folder apart.
  const fs::path dir = fs::path(::testing::TempDir()) / ("openapi_docs_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ASSERT_EQ(Documents().size(), 8u);
  std::map<std::string, std::string> texts;  // file name -> document
  // "core/v1beta1" becomes "core_v1beta1", so that all files lie flat in one folder. This counts
  // on a slash in every folder name; without one, find gives npos and replace throws.
  for (const auto& [folder, text] : Documents()) texts[std::string(folder).replace(folder.find('/'), 1, "_")] = text;

  // file name of a broken copy -> what the validator must say of it
  std::map<std::string, std::string> broken;
  // First broken copy: a property added to the first definition points at a definition that does
  // not exist.
  Json dangling = Document("core/v1beta1");
  (*dangling["definitions"].begin())["properties"]["lost"] = {{"$ref", "#/definitions/noSuchMessage"}};
  texts["broken_ref"] = dangling.dump();
  broken["broken_ref"] = "Missing $ref pointer \"#/definitions/noSuchMessage\"";
  // Second broken copy: the path keeps its "{name}", but the parameter that declares it is taken
  // out.
  Json undeclared = Document("core/v1beta1");
  Json& get = undeclared["paths"]["/apis/core.vorn.io/v1beta1/edgeunits/{name}"]["get"];
  // On a Json that is not const, [] adds a null for a missing key, so a moved route shows up here
  // and not as an odd validator message.
  ASSERT_TRUE(get.is_object()) << "the edge-unit read moved";
  Json kept = Json::array();
  for (const Json& p : get["parameters"]) {
    if (p["in"] != "path") kept.push_back(p);
  }
  get["parameters"] = kept;
  texts["broken_path_parameter"] = undeclared.dump();
  broken["broken_path_parameter"] = "is missing path parameter(s) for {name}";

  std::string args;
  for (const auto& [name, text] : texts) {
    // The temporary stream closes at the end of the statement, so the file is complete before node
    // reads it.
    std::ofstream(dir / (name + ".json")) << text;
    args += " '" + name + ".json'";
  }
  // Prints {"<file>": null or "<what is wrong>", ...}.
  std::ofstream(dir / "validate.js") << "const SwaggerParser = require('@apidevtools/swagger-parser');\n"
                                        "(async () => {\n"
                                        "  const found = {};\n"
                                        "  for (const path of process.argv.slice(2)) {\n"
                                        "    try { await SwaggerParser.validate(path); found[path] = null; }\n"
                                        "    catch (e) { found[path] = String(e.message).slice(0, 2000); }\n"
                                        "  }\n"
                                        "  console.log(JSON.stringify(found));\n"
                                        "})();\n";
  // Running inside dir keeps the file names relative, so they return as the keys of the answer.
  // NODE_PATH lets require find the modules outside that folder. The two output files keep
  // warnings on stderr away from the JSON.
  const int rc = std::system(("cd '" + dir.string() + "' && NODE_PATH='" + modules.string() +
                              "' node validate.js" + args + " > out.txt 2> err.txt")
                                 .c_str());
  std::stringstream out, err;
  out << std::ifstream(dir / "out.txt").rdbuf();
  err << std::ifstream(dir / "err.txt").rdbuf();
  // Removed after both files are read and before the assertions on the outcome, so a failure there
  // leaves no folder behind.
  fs::remove_all(dir);
  // The script catches each document's error and still exits with 0, so another status means that
  // node or the script itself did not run through.
  ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << err.str();
  ASSERT_TRUE(Json::accept(out.str())) << out.str() << err.str();
  const Json found = Json::parse(out.str());
  for (const auto& [name, text] : texts) {
    SCOPED_TRACE(name);
    const Json& said = found[name + ".json"];
    // A broken copy must be refused for the planted reason; a refusal with another message would
    // not prove that the validator saw it.
    if (auto b = broken.find(name); b != broken.end()) {
      ASSERT_TRUE(said.is_string()) << "the validator passed a broken copy";
      EXPECT_THAT(said.get<std::string>(), ::testing::HasSubstr(b->second));
    } else {
      // null is the script's word for a document that passed; otherwise the validator's message is
      // printed.
      EXPECT_TRUE(said.is_null()) << said;
    }
  }
}

}  // namespace
}  // namespace vorn::portune::grpcgateway::handler
