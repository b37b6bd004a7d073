// Batch nodes and single join configurations through the real programs: the
// REST gateway of portune, the container-management stand-in and the member
// cluster "edge-1" with its KubeEdge join token and CA.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_replace.h"
#include "absl/strings/str_split.h"
#include "nlohmann/json.hpp"
#include "pkg/kubeclient/client/http_client.h"
#include "test/e2e/sandbox/rest_fuzz.h"
#include "test/e2e/sandbox/sandbox_run.h"

namespace vorn::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The paths in kNodes, kConfigs and the far1, far2 and far2any strings spell these names out, so a
// rename here has to be repeated there.
constexpr char kUnit[] = "bn-unit";      // in edge-1, which the plain user's workspace holds
constexpr char kFarUnit[] = "bn-far";    // in a cluster no workspace holds
constexpr char kFarCluster[] = "edge-far";

// Polls every 200ms and asks once more after the deadline, so a condition that comes true during
// the last sleep still counts. The limit is checked only between calls: a slow pred can overrun it
// by its own running time.
bool Eventually(const std::function<bool()>& pred, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(200ms);
  }
  return pred();
}

// Malformed text gives a null value instead of an exception. Json is the ordered variant, so
// members keep the order of the text, and comparing two objects or their dumps also compares that
// order.
Json Parse(const std::string& text) {
  Json j = Json::parse(text, nullptr, false);
  return j.is_discarded() ? Json() : j;
}

struct RawAnswer {
  int status = 0;
  std::string content_type;
  std::string body;
};

// A client that can't be created and a request that fails both come back as status 0 with empty
// strings, so callers tell a transport failure from an HTTP error by the status.
RawAnswer RawGet(const std::string& url, const std::string& bearer) {
  kubeclient::Config config;
  config.host = url;
  auto client = kubeclient::HttpClient::Create(config);
  if (!client.ok()) return {};
  kubeclient::HttpRequest req;
  req.method = "GET";
  req.url = url;
  req.headers.emplace_back("Authorization", "Bearer " + bearer);
  req.timeout = 20s;
  auto resp = (*client)->Do(kubeclient::Context::Background(), req);
  if (!resp.ok()) return {};
  return {resp->status, resp->content_type, resp->body};
}

// The owner ids start at -1 because 0 is the value the test expects; a default of 0 would pass
// without a header ever being read.
struct Member {
  std::string content;
  mode_t type = 0, perm = 0;
  int64_t uid = -1, gid = -1;
};

// Entries are keyed by their path, so a repeated path keeps the last one. Data that can't be
// opened gives an empty map, and a header that doesn't read as ARCHIVE_OK ends the loop with the
// entries found so far. Callers therefore check the number of members before they use them.
std::map<std::string, Member> ReadArchive(const std::string& data) {
  std::map<std::string, Member> out;
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), data.data(), data.size()) != ARCHIVE_OK) return out;
  archive_entry* entry = nullptr;
  while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
    Member m;
    m.type = archive_entry_filetype(entry);
    m.perm = archive_entry_perm(entry);
    m.uid = archive_entry_uid(entry);
    m.gid = archive_entry_gid(entry);
    // archive_read_data fills at most the length it is given, so the string must have the entry's
    // size before the read.
    m.content.resize(static_cast<size_t>(archive_entry_size(entry)));
    archive_read_data(reader.get(), m.content.data(), m.content.size());
    out[archive_entry_pathname(entry)] = m;
  }
  return out;
}

// The base64 text of a PEM block, lines joined.
std::string PemBody(const std::string& pem) {
  std::string out;
  for (const std::string& line : std::vector<std::string>(absl::StrSplit(pem, '\n'))) {
    // Drops the BEGIN and END lines and the empty piece after a final newline: "-----BEGIN
    // X-----\nAAAA\nBB==\n-----END X-----\n" becomes "AAAABB==".
    if (!line.empty() && !absl::StartsWith(line, "-----")) absl::StrAppend(&out, line);
  }
  return out;
}

// One sandbox serves the whole suite, while gtest builds a new fixture object for each test.
// Objects made in one test are therefore visible to the next: the first two tests that create
// objects delete them again, and the listings that expect exactly one item depend on it.
class BatchNodesTest : public ::testing::Test {
 protected:
  // The seed with a second member cluster, which no workspace holds.
  static void SetUpTestSuite() {
    // The process id keeps two runs on one machine out of each other's directory.
    dir_ = new fs::path(fs::temp_directory_path() / ("vorn-batch-nodes-e2e-" + std::to_string(::getpid())));
    const fs::path seed = *dir_ / "seed";
    fs::create_directories(*dir_);
    // PORTUNE_SOURCE_DIR must be set, as its value goes straight into a path. The seed is copied
    // so that the cluster added below never reaches the source tree.
    fs::copy(fs::path(std::getenv("PORTUNE_SOURCE_DIR")) / "sandbox" / "seed", seed, fs::copy_options::recursive);
    // Appending keeps the seeded clusters, and the leading "---" starts a new YAML document. The
    // stream is a temporary, so it is flushed and closed at the end of this statement, before the
    // sandbox is started on the seed.
    std::ofstream(seed / "quarn" / "clusters.yaml", std::ios::app)
        << "\n---\nmetadata: {name: " << kFarCluster << "}\nspec: {provider: GENERIC, roles: [CLUSTER_ROLE_WORKER]}\n"
        << "status: {phase: Running}\n";
    run_ = new SandboxRun((*dir_ / "run").string(), "--no-stewel --seed-dir " + seed.string());
  }
  static void TearDownTestSuite() {
    // The order matters: the sandbox keeps its run directory and its seed below dir_, so it is
    // stopped and destroyed before the tree is removed.
    run_->Interrupt();
    delete run_;
    fs::remove_all(*dir_);
    delete dir_;
  }

  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test calls a sandbox that
    // isn't up; its output goes into the failure message.
    ASSERT_TRUE(run_->Ready()) << run_->Output();
    ASSERT_EQ(run_->Env("REST_READY"), "true") << run_->Output();
    rest_ = run_->Env("REST_URL");
    kube_ = run_->Env("KUBE_URL");
    admin_ = run_->Env("ADMIN_TOKEN");
    user_ = run_->Env("USER_TOKEN");
    // Static because SetUp runs for every test on a new object, whereas the sandbox and the units
    // in it outlive the test. Creating a unit expects 201, which suits a first creation only.
    static bool units_made = false;
    if (!units_made) {
      MakeUnit(kUnit, "edge-1");
      MakeUnit(kFarUnit, kFarCluster);
      units_made = true;
    }
  }

  // Writes the unit into the management cluster and waits until portune's
  // cache holds it.
  void MakeUnit(const std::string& name, const std::string& cluster) {
    Json unit = {{"apiVersion", "core.vorn.io/v1beta1"},
                 {"kind", "EdgeUnit"},
                 {"metadata", {{"name", name}}},
                 {"spec",
                  {{"clusterRef", cluster},
                   {"kubeedgeVersion", "v1.17.0"},
                   {"manageType", "internal"},
                   {"replicas", 1},
                   {"cloudCoreProtocol",
                    {{"cloudcoreHost", "10.20.0.1,10.20.0.2"},
                     {"websocketPort", 30000},
                     {"quicPort", 30001},
                     {"httpServerPort", 30002},
                     {"cloudStreamPort", 30003},
                     {"tunnelPort", 30004}}}}}};
    HttpAnswer made = HttpCall("POST", kube_ + "/apis/core.vorn.io/v1beta1/edgeunits", unit.dump());
    ASSERT_EQ(made.status, 201) << made.body;
    // Batch node x need not exist. Before the cache has the unit, the answer names the unit as not
    // found; afterwards the request gets past that point and the body says something else, which
    // ends the wait.
    const std::string probe = absl::StrCat(rest_, "/apis/batch.vorn.io/v1alpha1/edgeunits/", name, "/batch-nodes/x/cert");
    const std::string unknown = absl::StrCat("the edgeunit ", name, " not found");
    ASSERT_TRUE(Eventually([&] { return !absl::StrContains(RawGet(probe, admin_).body, unknown); }, 30s));
  }

  HttpAnswer Admin(const std::string& method, const std::string& path, const std::string& body = "") {
    return HttpCall(method, rest_ + path, body, admin_);
  }
  HttpAnswer User(const std::string& method, const std::string& path, const std::string& body = "") {
    return HttpCall(method, rest_ + path, body, user_);
  }
  // An object of the member cluster as it is stored.
  Json Stored(const std::string& path) { return Parse(HttpCall("GET", kube_ + "/clusters/edge-1" + path).body); }

  // Values under a Secret's data are base64, so one decoding gives the text that appears in the
  // join commands. It is read when needed, to compare with the token portune is handing out at
  // that time.
  std::string Token() {
    Json secret = Stored("/api/v1/namespaces/kubeedge/secrets/tokensecret");
    std::string token;
    absl::Base64Unescape(secret["data"].value("tokendata", ""), &token);
    return token;
  }

  // Owned by the suite: set in SetUpTestSuite, deleted in TearDownTestSuite. The strings below are
  // filled again for each test.
  static inline fs::path* dir_ = nullptr;
  static inline SandboxRun* run_ = nullptr;
  std::string rest_, kube_, admin_, user_;
};

constexpr char kNodes[] = "/apis/batch.vorn.io/v1alpha1/edgeunits/bn-unit/batch-nodes";

TEST_F(BatchNodesTest, CreateJoinHelpCertListUpdateDelete) {
  const std::string body =
      R"({"metadata":{"name":"bn-a"},"spec":{"nodeNamePrefix":"edge","nodeLabels":{"zone":"a"},)"
      R"("edgeRepo":"reg.example/ke","socketAddress":"unix:///run/containerd/containerd.sock",)"
      R"("driverType":"systemd","transportProtocol":"quic"}})";
  HttpAnswer created = Admin("POST", kNodes, body);
  ASSERT_EQ(created.status, 200) << created.body;
  Json node = Parse(created.body);
  EXPECT_EQ(node["metadata"]["name"], "bn-a");
  EXPECT_EQ(node["spec"]["driverType"], "systemd");
  EXPECT_EQ(node["spec"]["transportProtocol"], "quic");
  EXPECT_FALSE(node["metadata"].value("uid", "").empty()) << created.body;

  // Stored whole, spec members in their order, the empty ones left out.
  Json stored = Stored("/apis/batch.vorn.io/v1alpha1/batchedgenodes/bn-a");
  // Guards the lookups that follow, since an answer that isn't JSON arrives here as null.
  ASSERT_TRUE(stored.is_object());
  EXPECT_EQ(stored["kind"], "BatchEdgeNode");
  // Comparing the dump makes the order count: the request put nodeNamePrefix first, the stored
  // spec starts with nodeLabels.
  EXPECT_EQ(stored["spec"].dump(),
            R"({"nodeLabels":{"zone":"a"},"nodeNamePrefix":"edge","edgeRepo":"reg.example/ke",)"
            R"("socketAddress":"unix:///run/containerd/containerd.sock","driverType":"systemd",)"
            R"("transportProtocol":"quic"})");

  // Join help: the unit's first host and quic port, the token and its expiry.
  HttpAnswer help = Admin("GET", std::string(kNodes) + "/bn-a/join-help");
  ASSERT_EQ(help.status, 200) << help.body;
  Json h = Parse(help.body);
  const std::string token = Token();
  // A plain JWT has three parts; this token carries one more in front, so the payload is the part
  // with index 2 rather than 1. JWT parts use the URL-safe base64 alphabet, hence
  // WebSafeBase64Unescape.
  ASSERT_EQ(std::vector<std::string>(absl::StrSplit(token, '.')).size(), 4u) << token;
  std::string payload;
  ASSERT_TRUE(absl::WebSafeBase64Unescape(std::vector<std::string>(absl::StrSplit(token, '.'))[2], &payload));
  const std::string exp = std::to_string(Parse(payload)["exp"].get<int64_t>());
  ASSERT_EQ(h["online"].size(), 2u) << help.body;
  const std::string online = h["online"][0]["command"];
  EXPECT_EQ(h["online"][0]["title"], "Execute the command and access the node");
  EXPECT_TRUE(absl::StartsWith(online, "# token expired time: ")) << online;
  // A substring check, because the first line holds a time that isn't known beforehand. The port
  // is 30001 and not 30000 since the batch node asked for quic.
  EXPECT_TRUE(absl::StrContains(
      online, absl::StrCat("\nvornadm join --cloudcore-host=10.20.0.1 --quic-port=30001 --protocol-type=quic "
                           "--node-prefix=edge --token=", token,
                           " --cgroup-driver=systemd --remote-runtime-endpoint=unix:///run/containerd/containerd.sock "
                           "--version=v1.17.0 --batch-name=bn-a --edge-registry=reg.example/ke --http-port=30002 "
                           "--stream-port=30003 --tunnel-port=30004 --labels=zone=a")))
      << online;
  // The outer parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(h["online"][1], (Json{{"title", "Expired time"}, {"command", exp}}));
  ASSERT_EQ(h["offline"].size(), 2u) << help.body;
  EXPECT_EQ(h["offline"][0]["title"], "Save cert in the file of response.tar");
  EXPECT_EQ(h["offline"][0]["command"], "mkdir -p /etc/kubeedge && echo \"$CERT\" > /etc/kubeedge/cert.tar.gz");
  // Unlike the online command this one has no token, no expiry line, and the runtime endpoint
  // before the cgroup driver. Nothing in it varies, so it is compared whole.
  EXPECT_EQ(h["offline"][1]["command"],
            "vornadm join --cloudcore-host=10.20.0.1 --quic-port=30001 --protocol-type=quic --node-prefix=edge "
            "--remote-runtime-endpoint=unix:///run/containerd/containerd.sock --cgroup-driver=systemd "
            "--version=v1.17.0 --batch-name=bn-a --edge-registry=reg.example/ke --http-port=30002 "
            "--stream-port=30003 --tunnel-port=30004 --labels=zone=a");
  EXPECT_EQ(h["helpCommand"], (Json::array({{{"title", "installation package decompression command"},
                                               {"command", "tar -xzf vornadm.tar.gz"}}})));

  // The certificate archive: three 0600 files, the certificate issued by the unit's CA.
  RawAnswer cert = RawGet(rest_ + kNodes + "/bn-a/cert", admin_);
  ASSERT_EQ(cert.status, 200) << cert.body;
  EXPECT_EQ(cert.content_type, "application/x-tar");
  auto members = ReadArchive(cert.body);
  // Exactly three members, together with the lookup of each name below, rules out any extra file
  // in the archive.
  ASSERT_EQ(members.size(), 3u);
  const fs::path out = *dir_ / "cert";
  for (const char* name : {"certs/server.crt", "certs/server.key", "ca/rootCA.crt"}) {
    ASSERT_TRUE(members.count(name)) << name;
    const Member& m = members[name];
    EXPECT_EQ(m.type, static_cast<mode_t>(AE_IFREG)) << name;
    EXPECT_EQ(m.perm, 0600u) << name;
    EXPECT_EQ(m.uid, 0) << name;
    EXPECT_EQ(m.gid, 0) << name;
    fs::create_directories((out / name).parent_path());
    // The temporary stream closes at the end of the statement, so the files are complete on disk
    // when openssl opens them.
    std::ofstream(out / name) << m.content;
  }
  Json ca = Stored("/api/v1/namespaces/kubeedge/secrets/casecret");
  // The secret holds the certificate as base64 without PEM framing, so the joined PEM lines must
  // equal it as text. The fallback "-" is no base64 text, so a missing cadata can't match an empty
  // body.
  EXPECT_EQ(PemBody(members["ca/rootCA.crt"].content), ca["data"].value("cadata", "-"));
  const std::string o = out.string();
  EXPECT_EQ(std::system(("openssl verify -CAfile " + o + "/ca/rootCA.crt " + o + "/certs/server.crt > /dev/null").c_str()), 0);
  // Writes the public key of the certificate and of the private key to two files and compares them
  // byte by byte. The && chain turns a failure of any step into a non-zero result.
  EXPECT_EQ(std::system(("openssl x509 -noout -pubkey -in " + o + "/certs/server.crt > " + o + "/a.pub && openssl pkey -pubout -in " +
                         o + "/certs/server.key > " + o + "/b.pub && cmp -s " + o + "/a.pub " + o + "/b.pub")
                            .c_str()),
            0)
      << "the key is the certificate's";
  // Every download is a new key.
  auto again = ReadArchive(RawGet(rest_ + kNodes + "/bn-a/cert", admin_).body);
  EXPECT_NE(again["certs/server.key"].content, members["certs/server.key"].content);

  // bn-a has the prefix "edge", so getting it back for "zzz" shows that this parameter doesn't
  // narrow the list.
  HttpAnswer listed = Admin("GET", std::string(kNodes) + "?nodeNamePrefix=zzz");
  ASSERT_EQ(listed.status, 200) << listed.body;
  Json l = Parse(listed.body);
  ASSERT_EQ(l["items"].size(), 1u) << listed.body;
  EXPECT_EQ(l["items"][0]["metadata"]["name"], "bn-a");
  EXPECT_EQ(l["pagination"]["total"], 1);

  // An update replaces the desired state whole: the labels are gone.
  const std::string version = node["metadata"].value("resourceVersion", "");
  HttpAnswer updated = Admin("PUT", std::string(kNodes) + "/bn-a",
                             R"({"metadata":{"name":"bn-a","resourceVersion":")" + version +
                                 R"("},"spec":{"nodeNamePrefix":"edge2","transportProtocol":"websocket"}})");
  ASSERT_EQ(updated.status, 200) << updated.body;
  Json u = Parse(updated.body);
  EXPECT_EQ(u["spec"]["nodeNamePrefix"], "edge2");
  EXPECT_EQ(u["spec"]["nodeLabels"], Json::object());
  // The update left driverType out, and the answer shows cgroupfs instead of the earlier systemd:
  // omitted members fall back to defaults and aren't merged with the old spec. Empty labels appear
  // as {} in the answer but are absent from the stored object.
  EXPECT_EQ(u["spec"]["driverType"], "cgroupfs");
  EXPECT_FALSE(Stored("/apis/batch.vorn.io/v1alpha1/batchedgenodes/bn-a")["spec"].contains("nodeLabels"));

  EXPECT_EQ(Admin("DELETE", std::string(kNodes) + "/bn-a").status, 200);
  HttpAnswer gone = Admin("GET", std::string(kNodes) + "/bn-a");
  EXPECT_EQ(gone.status, 404) << gone.body;
  HttpAnswer gone_help = Admin("GET", std::string(kNodes) + "/bn-a/join-help");
  EXPECT_EQ(gone_help.status, 404) << gone_help.body;
  EXPECT_TRUE(absl::StrContains(Parse(gone_help.body).value("message", ""), "get batch node info failed: rpc error: code = NotFound"))
      << gone_help.body;
}

TEST_F(BatchNodesTest, RequestsMissingWhatTheyNeedAreRefused) {
  struct Case {
    std::string method, path, body;
    int status;
    std::string message;
  };
  // Messages are compared whole. The last two rows differ on purpose: for a missing unit, reading
  // a batch node gives 404, while its join help wraps the same error and gives 500.
  const std::vector<Case> cases = {
      {"POST", kNodes, R"({"metadata":{"name":"x"}})", 400, "spec is required"},
      {"POST", kNodes, R"({"spec":{"nodeNamePrefix":"edge"}})", 400, "metadata.name is required"},
      {"PUT", std::string(kNodes) + "/x", R"({"metadata":{"name":"x"}})", 400, "spec is required"},
      {"GET", "/apis/batch.vorn.io/v1alpha1/edgeunits/nowhere/batch-nodes/x", "", 404, "the edgeunit nowhere not found"},
      {"GET", "/apis/batch.vorn.io/v1alpha1/edgeunits/nowhere/batch-nodes/x/join-help", "", 500,
       "failed to get edgeunit nowhere, err: rpc error: code = NotFound desc = the edgeunit nowhere not found"},
  };
  for (const Case& c : cases) {
    HttpAnswer a = Admin(c.method, c.path, c.body);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.path << ": " << a.body;
    EXPECT_EQ(Parse(a.body).value("message", ""), c.message) << c.method << " " << c.path;
  }
}

constexpr char kConfigs[] = "/apis/batch.vorn.io/v1alpha1/edgeunits/bn-unit/join-config";

TEST_F(BatchNodesTest, SingleJoinConfigKeepsItsLabelsAndRefusesAKnownNode) {
  HttpAnswer created = Admin("POST", kConfigs,
                             R"({"metadata":{"name":"sj-a"},"spec":{"nodeLabels":{"zone":"a","vorn.io/batch":"mine"},)"
                             R"("imageRepository":"kubeedge","remoteRuntimeEndpoint":"unix:///run/containerd/containerd.sock"}})");
  ASSERT_EQ(created.status, 200) << created.body;
  // The request's own "vorn.io/batch":"mine" is replaced by the configuration's name, and the
  // protocol label becomes websocket because no hubProtocol was sent. The labels are listed in the
  // order of the answer, as the comparison depends on it.
  const Json want_labels = {{"batch-node.vorn.io/protocol-type", "websocket"}, {"vorn.io/batch", "sj-a"}, {"zone", "a"}};
  EXPECT_EQ(Parse(created.body)["spec"]["nodeLabels"], want_labels) << created.body;

  HttpAnswer help = Admin("GET", std::string(kConfigs) + "/sj-a/guid?nodeName=new-node");
  ASSERT_EQ(help.status, 200) << help.body;
  Json h = Parse(help.body);
  const std::string token = Token();
  // The two spaces before --set belong to the expected text. Port 30000 appears twice, as
  // cloudcore address and as websocket server; cgroupfs is there although the request named no
  // driver.
  const std::string join =
      "keadm join --cgroupdriver=cgroupfs --cloudcore-ipport=10.20.0.1:30000 --hub-protocol=websocket --certport=30002 "
      "--image-repository=kubeedge --labels=batch-node.vorn.io/protocol-type=websocket,vorn.io/batch=sj-a,zone=a "
      "--kubeedge-version=v1.17.0 --remote-runtime-endpoint=unix:///run/containerd/containerd.sock "
      "--edgenode-name=new-node  --set modules.edgeStream.server=10.20.0.1:30004,modules.edgeStream.enable=true,"
      "modules.metaManager.enable=true,modules.metaManager.metaServer.enable=true,modules.serviceBus.enable=true,"
      "modules.edgeHub.websocket.server=10.20.0.1:30000 --token=" +
      token;
  EXPECT_EQ(h["online"]["joinCmd"], join);
  // Here the offline command carries the token as well, unlike the offline command of a batch
  // node.
  EXPECT_EQ(h["offline"]["joinCmd"], join);
  // The sandbox's download station is plain http: no online script to fetch.
  EXPECT_EQ(h["online"]["keadmInitScript"], "");
  EXPECT_EQ(h["offline"]["keadmInitScript"], "sudo MULTI_ARCH=false WITH_CONTAINERD=false bash keadm-init.sh");
  EXPECT_EQ(h["online"]["expiredTime"], h["offline"]["expiredTime"]);
  EXPECT_FALSE(h["online"].value("expiredTime", "").empty());

  HttpAnswer known = Admin("GET", std::string(kConfigs) + "/sj-a/guid?nodeName=edge-node-01");
  EXPECT_EQ(known.status, 409) << known.body;
  EXPECT_EQ(Parse(known.body).value("message", ""), "node edge-node-01 already exists");
  // Also for a configuration that does not exist: the node is looked up first.
  EXPECT_EQ(Admin("GET", std::string(kConfigs) + "/none/guid?nodeName=edge-node-01").status, 409);

  // An update keeps the two labels the configuration is found by.
  const std::string version = Parse(created.body)["metadata"].value("resourceVersion", "");
  HttpAnswer updated = Admin("PUT", std::string(kConfigs) + "/sj-a",
                             R"({"metadata":{"name":"sj-a","resourceVersion":")" + version +
                                 R"("},"spec":{"nodeLabels":{"zone":"b"},"hubProtocol":"quic"}})");
  ASSERT_EQ(updated.status, 200) << updated.body;
  // hubProtocol quic moves the protocol label along, the batch label returns although the update
  // left it out, and zone takes its new value.
  EXPECT_EQ(Parse(updated.body)["spec"]["nodeLabels"],
            (Json{{"batch-node.vorn.io/protocol-type", "quic"}, {"vorn.io/batch", "sj-a"}, {"zone", "b"}}));

  HttpAnswer listed = Admin("GET", kConfigs);
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(Parse(listed.body)["items"].size(), 1u) << listed.body;
  EXPECT_EQ(Admin("GET", std::string(kConfigs) + "/sj-a").status, 200);
  EXPECT_EQ(Admin("DELETE", std::string(kConfigs) + "/sj-a").status, 200);
  EXPECT_EQ(Admin("GET", std::string(kConfigs) + "/sj-a").status, 404);
}

// Calls of the container-management stand-in naming the cluster, since the
// journal was cleared.
std::vector<std::string> CallsFor(const std::string& control, const std::string& cluster) {
  std::vector<std::string> out;
  Json calls = Parse(HttpCall("GET", control + "/calls").body);
  for (const auto& c : calls) {
    // Entries whose request isn't an object are passed over, since value() throws on them. Methods
    // stay in journal order, repeated calls included.
    if (c["request"].is_object() && c["request"].value("cluster", "") == cluster) out.push_back(c.value("method", ""));
  }
  return out;
}

TEST_F(BatchNodesTest, CallersOutsideTheUnitsClusterAreRefusedBeforeAnyCall) {
  const std::string control = run_->Env("QUARN_CONTROL_URL");
  // Clears the journal so that earlier tests can't add entries; the division accepts any 2xx
  // status.
  ASSERT_EQ(HttpCall("DELETE", control + "/calls").status / 100, 2);
  const std::string far1 = "/apis/batch.vorn.io/v1alpha1/edgeunits/bn-far";
  const std::string far2 = "/apis/batch.vorn.io/v1alpha2/workspaces/1/edgeunits/bn-far";
  const std::string far2any = "/apis/batch.vorn.io/v1alpha2/edgeunits/bn-far";
  struct Case {
    std::string path;
    std::string message;
  };
  // The number is the workspace from the path: 1 under /workspaces/1/, 0 for a path that names
  // none.
  const std::string in1 = "cannot to access the edge-far cluster in 1 workspace";
  const std::string in0 = "cannot to access the edge-far cluster in 0 workspace";
  // The join credentials ask the permission to create edge nodes first,
  // which this user (a viewer) lacks.
  const std::string no_create = "the current user has no vorn.edgenode.create permission";
  const std::vector<Case> cases = {
      {far2 + "/batch-nodes", in1},              {far2 + "/batch-nodes/x", in1},
      {far2 + "/batch-nodes/x/cert", no_create}, {far2 + "/batch-nodes/x/join-help", no_create},
      {far2any + "/batch-nodes", in0},           {far2any + "/batch-nodes/x/join-help", no_create},
      {far1 + "/batch-nodes/x/join-help", no_create}, {far1 + "/batch-nodes/x/cert", no_create},
      {far1 + "/join-config/x/guid?nodeName=n1", no_create},
  };
  for (const Case& c : cases) {
    HttpAnswer a = User("GET", c.path);
    EXPECT_EQ(a.status, 403) << c.path << ": " << a.body;
    EXPECT_EQ(Parse(a.body).value("message", ""), c.message) << c.path;
  }
  // Has to come before the administrator's request further down, which does leave calls for this
  // cluster. Comparing with an empty vector prints the unexpected methods on failure.
  EXPECT_EQ(CallsFor(control, kFarCluster), std::vector<std::string>{});

  // The same user reaches the unit of its workspace's cluster, in both versions.
  EXPECT_EQ(User("GET", "/apis/batch.vorn.io/v1alpha2/workspaces/1/edgeunits/bn-unit/batch-nodes").status, 200);
  EXPECT_EQ(User("GET", "/apis/batch.vorn.io/v1alpha2/edgeunits/bn-unit/batch-nodes").status, 200);
  EXPECT_EQ(User("GET", kNodes).status, 200);
  // An administrator reaches every cluster: the call goes on to the cluster.
  EXPECT_NE(Admin("GET", far2 + "/batch-nodes").status, 403);
  // Shows that the journal does record calls for edge-far, so the empty result above means
  // something.
  EXPECT_FALSE(CallsFor(control, kFarCluster).empty());
}

// Last: it leaves random objects behind in the unit's cluster.
TEST_F(BatchNodesTest, MutatedBodiesOnEveryRouteAllGetAnAnswer) {
  auto all = GatewayRoutes();
  ASSERT_TRUE(all.ok()) << all.status();
  auto routes = RoutesOfServices(*all, {"vorn.io.api.batch.v1alpha1.BatchNodes", "vorn.io.api.batch.v1alpha2.BatchNodes",
                                        "vorn.io.api.batch.v1alpha1.SingleJoinConfigs"});
  // Seven routes for batch nodes, in v1alpha1 and in v1alpha2 with and without a workspace, plus
  // six for join configurations: 27. An added or removed route fails here until the number is
  // adjusted.
  ASSERT_EQ(routes.size(), 7u * 3 + 6);
  // Reach the services' own steps: the unit exists, and the plain user's
  // workspace holds its cluster.
  for (RestRoute& r : routes) r.sample = absl::StrReplaceAll(r.sample, {{"/edgeunits/x/", "/edgeunits/bn-unit/"}});
  // The seed body joins the fields of both kinds of object, so the mutations start from something
  // either service can use.
  const FuzzReport report = FuzzRoutes(
      routes, {.rest_url = rest_, .bearer = user_, .bodies_per_route = 10,
               .seed_bodies = {R"({"metadata":{"name":"fz"},"spec":{"nodeNamePrefix":"edge","nodeLabels":{"a":"b"},)"
                               R"("driverType":"systemd","transportProtocol":"quic","hubProtocol":"quic"}})"}});
  // With 27 routes and 10 bodies each, at least 270 requests must have gone out; otherwise the
  // checks below could pass on too few.
  EXPECT_GE(report.sent, static_cast<int>(routes.size()) * 10);
  EXPECT_TRUE(report.unanswered.empty()) << absl::StrJoin(report.unanswered, "\n");
  EXPECT_EQ(report.statuses.count(0), 0u);
  EXPECT_EQ(Admin("GET", kNodes).status, 200) << "portune stays up";
  // The plain user, a viewer, is stopped at the permission check on some routes. The administrator
  // gets past it, so this shorter round with another seed reaches the steps behind.
  const FuzzReport admin_report = FuzzRoutes(routes, {.rest_url = rest_, .bearer = admin_, .bodies_per_route = 6, .seed = 7});
  EXPECT_TRUE(admin_report.unanswered.empty()) << absl::StrJoin(admin_report.unanswered, "\n");
  // What the mutations store reads back: no answer is a server error.
  for (const FuzzReport* r : {&report, &admin_report}) {
    for (const auto& [status, n] : r->statuses) {
      EXPECT_LT(status, 500) << n << " times, first: " << r->first_of_status.at(status);
    }
  }
  EXPECT_EQ(Admin("GET", kNodes).status, 200) << "portune stays up";
}

}  // namespace
}  // namespace vorn::e2e
