// What a new user meets first, over real HTTP on 127.0.0.1: the README's
// first task run command by command as it is written there, the logs that
// one start and one edge-unit life cycle leave, and the sandbox Kubernetes
// API refusing what a real one refuses.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/strip.h"
#include "nlohmann/json.hpp"
#include "pkg/kubeclient/client/http_client.h"
#include "test/e2e/sandbox/sandbox_run.h"
#include "test/support/subprocess.h"

namespace vorn::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr char kPython[] = "/usr/bin/python3";
// Creates with bad names through the python client; prints each refusal as
// {"status": <code>, "body": <Status>}, one line each.
constexpr char kPythonCreates[] = R"(
import json, sys
from kubernetes import client, config
from kubernetes.client.rest import ApiException
config.load_kube_config(sys.argv[1])
def refused(create):
    try:
        create()
        print(json.dumps({"status": "stored"}))
    except ApiException as e:
        print(json.dumps({"status": e.status, "body": json.loads(e.body)}))
refused(lambda: client.CoreV1Api().create_namespaced_config_map(
    "default", client.V1ConfigMap(metadata=client.V1ObjectMeta(name="Bad_Name"))))
refused(lambda: client.CustomObjectsApi().create_cluster_custom_object("core.vorn.io", "v1beta1", "edgeunits", {
    "apiVersion": "core.vorn.io/v1beta1", "kind": "EdgeUnit", "metadata": {"name": "unit\u200f"},
    "spec": {"clusterRef": "edge-1", "kubeedgeVersion": "v1.17.0"}}))
)";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The first executable `program` on PATH, as a shell finds it; empty if none.
std::string OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / program;
    if (access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) return candidate.string();
  }
  return "";
}

// The shell commands of one `sh` block of the README, the first below the
// heading `section`, read as a shell reads them: continued lines and lines
// inside a quoted text are joined.
std::vector<std::string> ReadmeCommands(const std::string& section) {
  std::istringstream readme(ReadFile(fs::path(std::getenv("PORTUNE_SOURCE_DIR")) / "README.md"));
  std::vector<std::string> commands;
  bool in_section = false, in_block = false;
  std::string pending;
  for (std::string line; std::getline(readme, line);) {
    if (!in_block && line.starts_with("#")) in_section = line == section;
    if (!in_section) continue;
    if (!in_block) {
      in_block = line == "```sh";
      continue;
    }
    if (line == "```") break;
    if (line.ends_with("\\")) {
      pending += line.substr(0, line.size() - 1);
      continue;
    }
    pending += line;
    if (std::count(pending.begin(), pending.end(), '\'') % 2 == 1) {
      pending += "\n";
      continue;
    }
    commands.push_back(pending);
    pending.clear();
  }
  return commands;
}

class FirstUseTest : public ::testing::Test {
 protected:
  // The README finds the run directory under $TMPDIR, as the launcher's default does.
  fs::path tmp_ = fs::temp_directory_path() / ("vorn-first-use-e2e-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::path run_dir_ = tmp_ / ("vorn-sandbox-" + std::to_string(::getuid()));
  void TearDown() override { fs::remove_all(tmp_); }

  // A command as a user types it in a shell of its own after `setup`; in a
  // session of its own, so an interrupt reaches it as Ctrl-C would.
  std::unique_ptr<testsupport::Subprocess> Shell(const std::string& setup, const std::string& command) {
    std::string script = absl::StrCat("export TMPDIR='", tmp_.string(), "'\n", setup, "\n", command, "\n");
    return std::make_unique<testsupport::Subprocess>(std::vector<std::string>{"/usr/bin/setsid", "/bin/bash", "-c", script});
  }
  // Its exit status and standard output.
  std::pair<std::optional<int>, std::string> Run(const std::string& setup, const std::string& command) {
    auto p = Shell(setup, command);
    auto st = p->Wait(60s);
    return {st, p->Stdout() + p->Stderr()};
  }
};

// "curl -s -w '\n%{http_code}\n'" prints the body, then the status on a line of its own.
std::pair<std::string, std::string> BodyAndCode(const std::string& out) {
  std::string text(absl::StripSuffix(out, "\n"));
  auto nl = text.rfind('\n');
  if (nl == std::string::npos) return {"", text};
  return {text.substr(0, nl), text.substr(nl + 1)};
}

TEST_F(FirstUseTest, TheReadmesFirstTaskRunsAsWrittenAndLeavesNoErrorInTheLogs) {
  if (OnPath("kubectl").empty()) GTEST_SKIP() << "the walk-through needs kubectl (scripts/install-deps.sh installs it)";
  const std::vector<std::string> commands = ReadmeCommands("### A first task: an edge unit on the seeded cluster");
  // Settings, create, watch, add-ons.
  ASSERT_EQ(commands.size(), 4u) << "the README's first task changed shape";
  const std::string& setup = commands[0];
  const std::vector<std::string> next =
      ReadmeCommands("### Next steps: the Swagger UI, the seeded users, one call in each area");
  // Settings, batch node, join help, certificate archive, edge application,
  // image preview, v1alpha2 list as the plain user, delete.
  ASSERT_EQ(next.size(), 8u) << "the README's next steps changed shape";
  EXPECT_EQ(next[0], setup);

  fs::create_directories(tmp_);
  SandboxRun run(run_dir_.string());
  ASSERT_TRUE(run.Ready()) << run.Output();
  ASSERT_EQ(run.Env("REST_READY"), "true") << run.Output();
  // The launcher names what the walk-through uses.
  EXPECT_TRUE(absl::StrContains(run.Output(), "  member cluster   edge-1\n")) << run.Output();
  EXPECT_TRUE(absl::StrContains(run.Output(), "  kubeconfig       " + (run_dir_ / "kubeconfig").string() + "\n"))
      << run.Output();

  auto [created_st, created] = Run(setup, commands[1]);
  ASSERT_EQ(created_st, 0) << created;
  auto [unit_text, created_code] = BodyAndCode(created);
  ASSERT_EQ(created_code, "200") << created;
  ASSERT_TRUE(Json::accept(unit_text)) << created;
  const Json unit = Json::parse(unit_text);
  EXPECT_EQ(unit["metadata"]["name"], "first-unit");
  EXPECT_EQ(unit["status"]["phase"], "Pending");
  EXPECT_EQ(unit["spec"]["cloudCoreProtocol"]["websocketPort"], 10000) << created;

  // The README's table of seeded users is the launcher's list.
  const std::string readme = ReadFile(fs::path(std::getenv("PORTUNE_SOURCE_DIR")) / "README.md");
  const std::string output = run.Output();
  const std::regex user_line(R"(\n  ([a-z]+) +([^\n]+))");
  const size_t users_from = output.find("\nSeeded users");
  ASSERT_NE(users_from, std::string::npos) << output;
  const std::string users = output.substr(users_from, output.find("\n\n", users_from + 1) - users_from);
  int listed = 0;
  for (std::sregex_iterator it(users.begin(), users.end(), user_line), end; it != end; ++it, ++listed) {
    EXPECT_TRUE(absl::StrContains(readme, absl::StrCat("| `", (*it)[1].str(), "` | ", (*it)[2].str(), " |\n")))
        << (*it)[0].str();
  }
  EXPECT_GT(listed, 0) << users;

  // The watch prints the unit's phase as it changes; Ctrl-C ends it.
  auto watch = Shell(setup, commands[2]);
  const bool running = watch->WaitFor("first-unit   Running", 150s);
  kill(-watch->pid(), SIGINT);
  EXPECT_TRUE(watch->Wait(20s).has_value());
  ASSERT_TRUE(running) << watch->Stdout() << watch->Stderr();
  EXPECT_TRUE(absl::StartsWith(watch->Stdout(), "NAME         PHASE\nfirst-unit   ")) << watch->Stdout();

  auto [addons_st, addons] = Run(setup, commands[3]);
  ASSERT_EQ(addons_st, 0) << addons;
  auto [addons_text, addons_code] = BodyAndCode(addons);
  EXPECT_EQ(addons_code, "200") << addons;
  ASSERT_TRUE(Json::accept(addons_text)) << addons;
  EXPECT_TRUE(Json::parse(addons_text)["addons"].is_object()) << addons;

  // The next steps, each as the README says it answers.
  auto answer = [&](const std::string& command) {
    auto [st, out] = Run(setup, command);
    EXPECT_EQ(st, 0) << out;
    auto [text, code] = BodyAndCode(out);
    EXPECT_EQ(code, "200") << command << "\n" << out;
    return text;
  };
  const Json nodes = Json::parse(answer(next[1]), nullptr, false);
  EXPECT_EQ(nodes.value("metadata", Json::object()).value("name", ""), "first-nodes") << nodes.dump();
  const Json help = Json::parse(answer(next[2]), nullptr, false);
  ASSERT_TRUE(help.is_object() && help["online"].is_array() && !help["online"].empty()) << help.dump();
  const std::string online = help["online"][0].value("command", "");
  EXPECT_TRUE(absl::StrContains(online, "vornadm join --cloudcore-host=10.20.0.1 --websocket-port=10000 ")) << online;
  EXPECT_TRUE(absl::StrContains(online, "--http-port=10002 --stream-port=10003 --tunnel-port=10004")) << online;
  // "200", then the archive's members.
  auto [cert_st, cert] = Run(setup, next[3]);
  EXPECT_EQ(cert_st, 0) << cert;
  EXPECT_EQ(cert, "200\nca/rootCA.crt\ncerts/server.crt\ncerts/server.key\n");
  const Json app = Json::parse(answer(next[4]), nullptr, false);
  EXPECT_EQ(app.value("kind", ""), "EdgeApplication") << app.dump();
  EXPECT_EQ(Json::parse(answer(next[5]), nullptr, false),
            Json::parse(R"({"defaultImages":["nginx:1.25"],"newImages":["mirror.example/nginx:1.25"]})"));
  const Json plain = Json::parse(answer(next[6]), nullptr, false);
  ASSERT_TRUE(plain.is_object() && plain["items"].is_array() && !plain["items"].empty()) << plain.dump();
  EXPECT_EQ(plain["items"][0]["metadata"]["cluster"], "edge-1");

  auto [deleted_st, deleted] = Run(setup, next[7]);
  ASSERT_EQ(deleted_st, 0) << deleted;
  EXPECT_EQ(BodyAndCode(deleted).second, "200") << deleted;
  // stewel uninstalls and drops its finalizer; then the unit is gone.
  const std::string unit_url = run.Env("KUBE_URL") + "/apis/core.vorn.io/v1beta1/edgeunits/first-unit";
  HttpAnswer unit_now = HttpCall("GET", unit_url);
  for (auto end = std::chrono::steady_clock::now() + 60s; unit_now.status != 404 && std::chrono::steady_clock::now() < end;
       unit_now = HttpCall("GET", unit_url)) {
    std::this_thread::sleep_for(250ms);
  }
  ASSERT_EQ(unit_now.status, 404) << unit_now.body;

  // One entry per line, none at error severity, no failed call of the
  // launcher's own: each line is a glog entry or an access-log line.
  const std::regex glog_entry(R"(^[IWEF]\d{8} \d\d:\d\d:\d\d\.\d{6} +\d+ [^ ]+:\d+\] .*)");
  const std::regex access_line(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ".*" from [^ ]+ - (\d{3}) .*)");
  for (const char* program : {"portune", "stewel"}) {
    std::istringstream log(ReadFile(run_dir_ / "logs" / (std::string(program) + ".log")));
    int entries = 0;
    for (std::string line; std::getline(log, line);) {
      std::smatch access;
      if (std::regex_match(line, access, access_line)) {
        EXPECT_NE(access[1].str()[0], '5') << program << ": " << line;
        continue;
      }
      EXPECT_TRUE(std::regex_match(line, glog_entry)) << program << ": not an entry of its own: " << line;
      EXPECT_FALSE(line.starts_with("E")) << program << ": " << line;
      ++entries;
    }
    EXPECT_GT(entries, 0) << program << " logged nothing";
  }
  EXPECT_EQ(run.Interrupt(), 0);
}

// A second start, as a user who forgot the first one types it, leaves the
// running sandbox whole; and edge-2 gives join commands as edge-1 does.
TEST_F(FirstUseTest, ASecondStartLeavesTheRunningSandboxWholeAndEdge2GivesJoinCommands) {
  fs::create_directories(tmp_);
  SandboxRun run(run_dir_.string());
  ASSERT_TRUE(run.Ready()) << run.Output();
  ASSERT_EQ(run.Env("REST_READY"), "true") << run.Output();
  const std::string rest = run.Env("REST_URL");
  const std::string admin = run.Env("ADMIN_TOKEN");
  const std::string consts = rest + "/apis/system.vorn.io/v1alpha1/consts";
  ASSERT_EQ(HttpCall("GET", consts, "", admin).status, 200);

  // edge-2 holds the join token and CA its join help and archive read.
  const std::string unit = Json{{"metadata", {{"name", "far-unit"}}},
                                {"spec", {{"clusterRef", "edge-2"}, {"kubeedgeVersion", "v1.17.0"}}}}
                               .dump();
  HttpAnswer made = HttpCall("POST", rest + "/apis/core.vorn.io/v1beta1/edgeunits", unit, admin);
  ASSERT_EQ(made.status, 200) << made.body;
  // The create answers once the cluster stored the unit; the batch nodes look
  // it up in portune's informer, which sees it a moment later.
  const std::string unit_url = rest + "/apis/core.vorn.io/v1beta1/edgeunits/far-unit";
  HttpAnswer seen = HttpCall("GET", unit_url, "", admin);
  for (auto end = std::chrono::steady_clock::now() + 30s; seen.status == 404 && std::chrono::steady_clock::now() < end;
       seen = HttpCall("GET", unit_url, "", admin)) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(seen.status, 200) << seen.body;
  const std::string nodes = rest + "/apis/batch.vorn.io/v1alpha1/edgeunits/far-unit/batch-nodes";
  HttpAnswer batch = HttpCall("POST", nodes, R"({"metadata":{"name":"far-nodes"},"spec":{"nodeNamePrefix":"far"}})", admin);
  ASSERT_EQ(batch.status, 200) << batch.body;
  HttpAnswer help = HttpCall("GET", nodes + "/far-nodes/join-help", "", admin);
  EXPECT_EQ(help.status, 200) << help.body;
  const Json help_json = Json::parse(help.body, nullptr, false);
  EXPECT_TRUE(help_json.is_object() && help_json["online"].is_array() && !help_json["online"].empty()) << help.body;
  EXPECT_EQ(HttpCall("GET", nodes + "/far-nodes/cert", "", admin).status, 200);

  // scripts/run.sh builds ./build and starts its launcher; a test of another
  // build tree starts that tree's launcher with the same options.
  const fs::path source = std::getenv("PORTUNE_SOURCE_DIR");
  std::error_code ec;
  const bool own_tree = fs::equivalent(source / "build", testsupport::BuildPath(""), ec);
  const std::string start =
      own_tree ? "bash '" + (source / "scripts" / "run.sh").string() + "'" : "'" + testsupport::BuildPath("sandbox/launcher/sandbox-run") + "'";
  const std::string env_before = ReadFile(run_dir_ / "sandbox.env");
  const std::string key_before = ReadFile(run_dir_ / "keys" / "signing-key.pem");
  ASSERT_FALSE(key_before.empty());
  struct SecondStart {
    std::string options, message;
  };
  const int port = run.Port("REST_URL");
  for (const SecondStart& second : std::vector<SecondStart>{
           {absl::StrCat("--rest-port ", port),
            absl::StrCat("sandbox: port ", port, " is in use; pass --rest-port with a free port (0 picks one)\n")},
           {"--rest-port 0", "sandbox: the run directory " + run_dir_.string() +
                                 " belongs to a sandbox that is running; stop it first, or pass --run-dir with "
                                 "another directory\n"},
       }) {
    SCOPED_TRACE(second.options);
    auto p = Shell("", absl::StrCat(start, " --run-dir '", run_dir_.string(), "' ", second.options));
    EXPECT_EQ(p->Wait(300s), 1) << p->Stdout() << p->Stderr();
    EXPECT_TRUE(absl::StrContains(p->Stderr(), second.message)) << p->Stderr();
    EXPECT_FALSE(absl::StrContains(p->Stdout(), "sandbox ready")) << p->Stdout();
    EXPECT_EQ(ReadFile(run_dir_ / "sandbox.env"), env_before);
    EXPECT_EQ(ReadFile(run_dir_ / "keys" / "signing-key.pem"), key_before);
    // The first start's tokens still answer.
    EXPECT_EQ(HttpCall("GET", consts, "", admin).status, 200);
    EXPECT_EQ(HttpCall("GET", rest + "/apis/core.vorn.io/v1alpha2/workspaces", "", run.Env("USER_TOKEN")).status, 200);
  }
  EXPECT_EQ(run.Interrupt(), 0);
}

// kubectl prints the product's resources with their columns and explains
// them from the schemas the sandbox publishes, as a cluster with the
// manifests of deploy/crds applied would.
TEST_F(FirstUseTest, KubectlShowsTheColumnsAndExplainsTheResources) {
  const std::string kubectl_path = OnPath("kubectl");
  if (kubectl_path.empty()) GTEST_SKIP() << "needs kubectl (scripts/install-deps.sh installs it)";
  fs::create_directories(tmp_);
  SandboxRun run(run_dir_.string(), "--no-stewel");
  ASSERT_TRUE(run.Ready()) << run.Output();
  const std::string unit = Json{{"metadata", {{"name", "shown-unit"}}},
                                {"spec", {{"clusterRef", "edge-1"}, {"kubeedgeVersion", "v1.17.0"}}}}
                               .dump();
  HttpAnswer made =
      HttpCall("POST", run.Env("REST_URL") + "/apis/core.vorn.io/v1beta1/edgeunits", unit, run.Env("ADMIN_TOKEN"));
  ASSERT_EQ(made.status, 200) << made.body;
  auto kubectl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {kubectl_path, "--kubeconfig", run.Env("KUBECONFIG"), "--cache-dir",
                               (tmp_ / "kubectl-cache").string()});
    testsupport::Subprocess p(args);
    const auto st = p.Wait(60s);
    EXPECT_EQ(st, 0) << p.Stderr();
    return p.Stdout();
  };
  // Without stewel the unit has no phase yet: its cell stays empty.
  const std::regex unit_row(R"(^NAME +PHASE +CLUSTER +VERSION +AGE\nshown-unit +edge-1 +v1\.17\.0 +\d+s\n$)");
  for (const char* name : {"edgeunits", "eu"}) {
    const std::string got = kubectl({"get", name});
    EXPECT_TRUE(std::regex_match(got, unit_row)) << got;
  }
  // Older kubectl releases read the v2 document and write their headings
  // and indents their own way.
  auto explains = [](const std::string& text, const std::string& pattern) {
    return std::regex_search(text, std::regex(pattern));
  };
  const std::string spec = kubectl({"explain", "edgeunit.spec"});
  for (const char* pattern : {R"(KIND: +EdgeUnit\n)", R"(VERSION: +(core\.vorn\.io/)?v1beta1\n)",
                              R"((FIELD|RESOURCE): spec <Object>\n)", R"(\n +clusterRef\t<string>\n)",
                              R"(\n +kubeedgeVersion\t<string>\n)", R"(\n +cloudCoreProtocol\t<Object>\n)",
                              R"(\n +deleteNamespace\t<boolean>\n)"}) {
    EXPECT_TRUE(explains(spec, pattern)) << pattern << " in\n" << spec;
  }
  for (const auto& [resource, field] : std::vector<std::pair<std::string, std::string>>{
           {"batchedgenodes.spec", R"(\n +nodeNamePrefix\t<string>\n)"},
           {"singlejoinconfigs.spec", R"(\n +hubProtocol\t<string>\n)"},
           {"edgeunitresourcepolicies.spec.cloudcore", R"(\n +nodeLimit\t<integer>\n)"}}) {
    const std::string text = kubectl({"explain", resource});
    EXPECT_TRUE(explains(text, field)) << resource << "\n" << text;
  }
  EXPECT_EQ(run.Interrupt(), 0);
}

// One create as the sandbox answers it.
struct Refusal {
  const char* what;
  const char* path;  // below the Kubernetes API's URL
  Json body;
  const char* field;
  const char* message;  // a part of the Status message
};

TEST_F(FirstUseTest, TheSandboxApiRefusesWhatAKubernetesApiServerRefuses) {
  SandboxRun run(run_dir_.string(), "--no-portune --no-stewel");
  ASSERT_TRUE(run.Ready()) << run.Output();
  const std::string kube = run.Env("KUBE_URL");
  const std::string units = "/apis/core.vorn.io/v1beta1/edgeunits";
  const std::string configmaps = "/api/v1/namespaces/default/configmaps";
  auto unit = [](const std::string& name) {
    return Json{{"apiVersion", "core.vorn.io/v1beta1"},
                {"kind", "EdgeUnit"},
                {"metadata", {{"name", name}}},
                {"spec", {{"clusterRef", "edge-1"}, {"kubeedgeVersion", "v1.17.0"}}}};
  };
  const std::string subdomain_rule = "a lowercase RFC 1123 subdomain must consist of lower case alphanumeric characters";
  const std::vector<Refusal> refusals = {
      {"NUL", units.c_str(), unit(std::string("unit\0a", 6)), "metadata.name",
       "EdgeUnit.core.vorn.io \"unit\\x00a\" is invalid: metadata.name: Invalid value: \"unit\\x00a\": "},
      {"right-to-left mark", units.c_str(), unit("unit\u200fa"), "metadata.name", "\"unit\\u200fa\""},
      {"emoji", units.c_str(), unit("unit-\U0001F600"), "metadata.name", subdomain_rule.c_str()},
      {"upper case", units.c_str(), unit("Unit"), "metadata.name", subdomain_rule.c_str()},
      {"too long", configmaps.c_str(), Json{{"metadata", {{"name", std::string(254, 'a')}}}}, "metadata.name",
       "must be no more than 253 characters"},
      {"generated from a bad prefix", configmaps.c_str(), Json{{"metadata", {{"generateName", "Bad_"}}}},
       "metadata.generateName", "metadata.generateName: Invalid value: \"Bad_\": "},
      {"namespace with a dot", "/api/v1/namespaces", Json{{"metadata", {{"name", "a.b"}}}}, "metadata.name",
       "Namespace \"a.b\" is invalid: metadata.name: Invalid value: \"a.b\": must not contain dots"},
      {"service starting with a digit", "/api/v1/namespaces/default/services", Json{{"metadata", {{"name", "1abc"}}}},
       "metadata.name", "a DNS-1035 label must consist of lower case alphanumeric characters or '-', start with an"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    HttpAnswer got = HttpCall("POST", kube + r.path, r.body.dump());
    EXPECT_EQ(got.status, 422) << got.body;
    ASSERT_TRUE(Json::accept(got.body)) << got.body;
    const Json status = Json::parse(got.body);
    EXPECT_EQ(status["kind"], "Status");
    EXPECT_EQ(status["status"], "Failure");
    EXPECT_EQ(status["reason"], "Invalid");
    EXPECT_EQ(status["code"], 422);
    EXPECT_EQ(status["details"]["causes"][0]["field"], r.field) << got.body;
    EXPECT_EQ(status["details"]["causes"][0]["reason"], "FieldValueInvalid") << got.body;
    EXPECT_TRUE(absl::StrContains(status.value("message", ""), r.message)) << got.body;
  }
  // Nothing refused was stored; a good name still is.
  HttpAnswer listed = HttpCall("GET", kube + units);
  ASSERT_EQ(listed.status, 200);
  EXPECT_EQ(Json::parse(listed.body)["items"].size(), 0u) << listed.body;
  EXPECT_EQ(HttpCall("POST", kube + configmaps, Json{{"metadata", {{"name", "first.use-1"}}}}.dump()).status, 201);

  // A nesting too deep to read is a bad request, for a create and a patch,
  // and the server goes on serving.
  const std::string deep_array(100000, '[');
  std::string deep_object;
  for (int i = 0; i < 20000; ++i) deep_object += "{\"a\":";
  HttpAnswer deep_create = HttpCall("POST", kube + configmaps, deep_array);
  EXPECT_EQ(deep_create.status, 400) << deep_create.body;
  EXPECT_TRUE(absl::StrContains(deep_create.body, "\"reason\":\"BadRequest\"")) << deep_create.body;
  auto patch_client = kubeclient::HttpClient::Create(kubeclient::Config{.host = kube});
  ASSERT_TRUE(patch_client.ok());
  kubeclient::HttpRequest patch{.method = "PATCH", .url = kube + configmaps + "/first.use-1", .body = deep_object};
  patch.headers.emplace_back("Content-Type", "application/merge-patch+json");
  auto patched = (*patch_client)->Do(kubeclient::Context::Background(), patch);
  ASSERT_TRUE(patched.ok()) << patched.status();
  EXPECT_EQ(patched->status, 400) << patched->body;
  EXPECT_EQ(HttpCall("GET", kube + configmaps + "/first.use-1").status, 200);

  // kubectl and the python client show the refusal as they would a real
  // server's.
  if (const std::string kubectl_path = OnPath("kubectl"); !kubectl_path.empty()) {
    testsupport::Subprocess kubectl({kubectl_path, "--kubeconfig", run.Env("KUBECONFIG"), "--cache-dir",
                                     (tmp_ / "kubectl-cache").string(), "create", "namespace", "Bad_NS"});
    EXPECT_EQ(kubectl.Wait(60s), 1);
    EXPECT_TRUE(absl::StrContains(kubectl.Stderr(), "The Namespace \"Bad_NS\" is invalid: metadata.name: Invalid "
                                                    "value: \"Bad_NS\": a lowercase RFC 1123 label must consist of"))
        << kubectl.Stderr();
  }
  testsupport::Subprocess has_python({kPython, "-c", "import kubernetes"});
  if (has_python.Wait(60s) != 0) GTEST_SKIP() << "no python kubernetes client on this machine";
  testsupport::Subprocess python({kPython, "-c", kPythonCreates, run.Env("KUBECONFIG")});
  ASSERT_EQ(python.Wait(60s), 0) << python.Stderr();
  std::istringstream answers(python.Stdout());
  std::vector<std::string> names;
  for (std::string line; std::getline(answers, line);) {
    ASSERT_TRUE(Json::accept(line)) << line;
    const Json answer = Json::parse(line);
    EXPECT_EQ(answer["status"], 422) << line;
    EXPECT_EQ(answer["body"]["reason"], "Invalid") << line;
    names.push_back(answer["body"]["details"]["name"]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Bad_Name", "unit\u200f"}));
}

}  // namespace
}  // namespace vorn::e2e
