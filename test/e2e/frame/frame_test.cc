// Starts the real programs and checks their command line, configuration
// loading, signal handling and profiling listener.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "pkg/kubeclient/client/clientset.h"
#include "sandbox/crds/register.h"
#include "sandbox/kube/api_server.h"
#include "sandbox/kube/seed.h"
#include "test/support/bounded_wait.h"
#include "test/support/loopback_port.h"
#include "test/support/subprocess.h"

extern char** environ;

namespace vorn::e2e {
namespace {

using testsupport::BuildPath;
using testsupport::Subprocess;
namespace fs = std::filesystem;

std::string Portune() { return BuildPath("cmd/portune/portune"); }
std::string Stewel() { return BuildPath("cmd/stewel/stewel"); }

class FrameTest : public ::testing::Test {
 protected:
  fs::path dir_ = fs::temp_directory_path() / ("vorn-frame-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { fs::create_directories(dir_); }
  void TearDown() override { fs::remove_all(dir_); }
  std::string WriteConfig(const std::string& text) {
    auto p = dir_ / "config.yaml";
    std::ofstream(p) << text;
    return p.string();
  }
  // A management cluster of the sandbox, with the product's and the
  // global-management product's resources, and (`with_table`) an empty
  // API-permission table: the RPC port listens once it is loaded.
  std::unique_ptr<sandbox::kube::ApiServer> StartCluster(bool with_table = true) {
    auto s = sandbox::kube::ApiServer::Start({});
    EXPECT_TRUE(s.ok()) << s.status();
    if (!s.ok()) return nullptr;
    sandbox::crds::RegisterProductResources(**s);
    sandbox::crds::RegisterOmbrixResources(**s);
    if (with_table) PutPermissionTable(**s);
    return std::move(*s);
  }
  static void PutPermissionTable(sandbox::kube::ApiServer& cluster) {
    const kubeclient::Json table = {{"apiVersion", "v1"},
                                    {"kind", "ConfigMap"},
                                    {"metadata", {{"name", "api-permission-config"}, {"namespace", "vorn-system"}}},
                                    {"data", {{"config.yaml", "apiPermissions: []\n"}}}};
    EXPECT_TRUE(sandbox::kube::SeedObject(cluster.Management(), table).ok());
  }
  // portune's configuration against `kubeconfig`, with `modules` (flow
  // style) as its modules block. The peers' addresses are only dialled on
  // first use.
  std::string SandboxConfig(const std::string& kubeconfig, const std::string& modules) {
    auto kc = dir_ / "kubeconfig";
    std::ofstream(kc) << kubeconfig;
    return WriteConfig("modules: " + modules +
                       "\nintegration:\n"
                       "  kube: {kubeconfig: " + kc.string() + "}\n"
                       "  quarn: {endpoint: 127.0.0.1:1}\n"
                       "  ombrix: {portune: {endpoint: 127.0.0.1:1}, auditlog: {endpoint: 127.0.0.1:1}}\n");
  }
  std::string SandboxConfig(const std::string& modules) {
    if (!cluster_) cluster_ = StartCluster();
    return SandboxConfig(cluster_->Kubeconfig(), modules);
  }
  // stewel's configuration against the sandbox cluster, which holds the
  // product's version record, with the probes on a free port; `extra` YAML
  // lines come first.
  std::string StewelConfig(const std::string& extra = "") {
    if (!cluster_) cluster_ = StartCluster();
    kubeclient::Json version = {{"apiVersion", "ombrix.io/v1alpha1"},
                                       {"kind", "GProductVersion"},
                                       {"metadata", {{"name", "vorn"}}},
                                       {"spec", {{"gproduct", "vorn"}, {"version", "v0.1.0"}}}};
    EXPECT_TRUE(sandbox::kube::SeedObject(cluster_->Management(), version).ok());
    auto kc = dir_ / "kubeconfig";
    std::ofstream(kc) << cluster_->Kubeconfig();
    return WriteConfig(extra + "manager: {healthProbe: \"127.0.0.1:0\"}\nintegration:\n  kube: {kubeconfig: " +
                       kc.string() + "}\n  quarn: {endpoint: 127.0.0.1:1}\n");
  }

  std::unique_ptr<sandbox::kube::ApiServer> cluster_;
};

// Modules on ports the kernel picks, the webhook off.
constexpr char kNoFixedPorts[] = "{server: {port: 0}, gateway: {port: 0}, admission: {enable: false}}";

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

// What a file leaves out keeps its default, checked in the effective
// configuration rather than by binding default ports: the suite runs beside
// anything that holds them.
TEST_F(FrameTest, ConfigFileOverlaysDefaults) {
  Subprocess p({Portune(), "--config-file=" + SandboxConfig(kNoFixedPorts)});
  ASSERT_TRUE(p.WaitFor("starting grpc server")) << p.Stderr();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0);
  std::string err = p.Stderr();
  // The effective configuration is one log entry on one line.
  EXPECT_NE(err.find("effective config: {namespace: vorn-system, modules: {server: {port: 0,"), std::string::npos)
      << err;
  EXPECT_NE(err.find("gateway: {enable: true, port: 0,"), std::string::npos) << err;
  EXPECT_NE(err.find("admission: {enable: false, port: 7001,"), std::string::npos) << err;
  EXPECT_NE(err.find("Get os signal terminated"), std::string::npos) << err;
  EXPECT_NE(err.find("starting grpc server [:0]"), std::string::npos) << err;
  EXPECT_EQ(Count(err, "Cleanup module grpc-server"), 1) << err;
}

// The defaults name the in-cluster configuration, which a test machine does
// not have: start-up gets as far as the management cluster and stops there.
TEST_F(FrameTest, MissingOrUndefinedConfigFileUsesDefaults) {
  const std::string in_cluster = "Error: failed to init integration: failed to create rest.Config, params: { }: ";
  {
    Subprocess p({Portune(), "--config-file=" + (dir_ / "absent.yaml").string()});
    EXPECT_EQ(p.Wait(), 1);
    EXPECT_EQ(Count(p.Stderr(), "file '" + (dir_ / "absent.yaml").string() + "' not found"), 1) << p.Stderr();
    EXPECT_NE(p.Stderr().find("effective config"), std::string::npos);
    EXPECT_NE(p.Stderr().find(in_cluster), std::string::npos) << p.Stderr();
  }
  {
    Subprocess p({Portune(), "--config-file="});
    EXPECT_EQ(p.Wait(), 1);
    EXPECT_NE(p.Stderr().find("not defined config file, uses default"), std::string::npos) << p.Stderr();
    EXPECT_NE(p.Stderr().find(in_cluster), std::string::npos) << p.Stderr();
    EXPECT_EQ(p.Stderr().find("starting module"), std::string::npos);
  }
}

TEST_F(FrameTest, BadConfigurationEndsWithStatusOneAndUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--config-file=" + WriteConfig("modules:\n  server:\n    port: abc\n")},
       "Error: failed to load config: format config: yaml: unmarshal errors:\n  line 3: cannot unmarshal !!str `abc` into int64"},
      {{"--config-file=" + dir_.string()},
       "Error: failed to load config: read config file: read " + dir_.string() + ": is a directory"},
      {{"--no-such-flag"}, "Error: unknown flag: --no-such-flag"},
  };
  for (const auto& tc : cases) {
    std::vector<std::string> argv = {Portune()};
    argv.insert(argv.end(), tc.args.begin(), tc.args.end());
    Subprocess p(argv);
    EXPECT_EQ(p.Wait(), 1);
    std::string err = p.Stderr();
    EXPECT_NE(err.find(tc.error + "\nUsage:\n  portune [flags]"), std::string::npos) << err;
    EXPECT_EQ(err.find("starting module"), std::string::npos);
  }
}

// Every file a configuration names is a regular file read up to its bound:
// a FIFO nobody writes, a device without end, a directory or a file too
// large ends the start at once with status 1, naming the file and, for a
// file the configuration file names, its key. A configuration file that is
// not there leaves the defaults (which reach for the in-cluster
// configuration, and stop there).
TEST_F(FrameTest, FilesNamedByTheConfigurationAreRegularAndBounded) {
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string large_config = (dir_ / "large.yaml").string();
  std::ofstream(large_config) << "# " << std::string(1u << 20, 'x') << "\n";
  const std::string large = (dir_ / "large.pem").string();
  std::ofstream(large) << std::string((4u << 20) + 1, '#');
  const std::string absent = (dir_ / "absent.yaml").string();
  struct Case {
    std::string program;
    std::string config;  // a path, or "yaml:" and the file's text
    std::string error;   // after "Error: "
  } cases[] = {
      {"portune", fifo, "failed to load config: read config file: read " + fifo + ": not a regular file"},
      {"stewel", fifo, "failed to load config: read config file: read " + fifo + ": not a regular file"},
      {"portune", "/dev/zero", "failed to load config: read config file: read /dev/zero: not a regular file"},
      {"stewel", "/dev/zero", "failed to load config: read config file: read /dev/zero: not a regular file"},
      {"stewel", dir_.string(), "failed to load config: read config file: read " + dir_.string() + ": is a directory"},
      {"portune", large_config,
       "failed to load config: read config file: read " + large_config + ": config file too large (more than 1048576 bytes)"},
      {"stewel", large_config,
       "failed to load config: read config file: read " + large_config + ": config file too large (more than 1048576 bytes)"},
      {"portune", absent, "failed to init integration: failed to create rest.Config, params: { }: "},
      {"stewel", absent, "failed to init integration: "},
      {"portune", "yaml:integration: {kube: {kubeconfig: /dev/zero}}",
       "failed to load config: integration.kube.kubeconfig: read /dev/zero: not a regular file"},
      {"stewel", "yaml:integration: {kube: {kubeconfig: " + fifo + "}}",
       "failed to load config: integration.kube.kubeconfig: read " + fifo + ": not a regular file"},
      {"portune", "yaml:integration: {ombrix: {jwksFile: " + fifo + "}}",
       "failed to load config: integration.ombrix.jwksFile: read " + fifo + ": not a regular file"},
      {"portune", "yaml:integration: {ombrix: {jwksFile: " + large + "}}",
       "failed to load config: integration.ombrix.jwksFile: read " + large + ": file too large (more than 4194304 bytes)"},
      {"portune", "yaml:modules: {admission: {tls: {caCertFile: /dev/zero, certFile: a.crt, keyFile: a.key}}}",
       "failed to load config: modules.admission.tls.caCertFile: read /dev/zero: not a regular file"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.program + " " + tc.config);
    const std::string config = tc.config.starts_with("yaml:") ? WriteConfig(tc.config.substr(5)) : tc.config;
    Subprocess p({tc.program == "portune" ? Portune() : Stewel(), "--config-file=" + config});
    // A bound on a hang, not a measure: the refusal comes before anything waits.
    EXPECT_EQ(p.Wait(std::chrono::seconds(10)), 1);
    const std::string err = p.Stderr();
    EXPECT_NE(err.find("Error: " + tc.error), std::string::npos) << err;
    if (config == absent) {
      EXPECT_EQ(Count(err, "file '" + absent + "' not found"), 1) << err;
    }
    EXPECT_EQ(err.find("starting module"), std::string::npos) << err;
  }
}

TEST_F(FrameTest, HelpPrintsUsageAndExitsZero) {
  for (const auto& bin : {Portune(), Stewel()}) {
    Subprocess p({bin, "--help"});
    EXPECT_EQ(p.Wait(), 0);
    EXPECT_NE(p.Stdout().find("--profiling-port int32"), std::string::npos) << p.Stdout();
  }
}

std::string HttpGet(int port, const std::string& target, int* status) {
  namespace net = boost::asio;
  namespace http = boost::beast::http;
  net::io_context ioc;
  boost::beast::tcp_stream stream(ioc);
  stream.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)));
  http::request<http::empty_body> req(http::verb::get, target, 11);
  req.set(http::field::host, "127.0.0.1");
  http::write(stream, req);
  boost::beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 << 20);
  http::read(stream, buf, parser);
  *status = parser.get().result_int();
  return parser.get().body();
}

TEST_F(FrameTest, ProfilingListener) {
  {
    Subprocess p({Portune(), "--config-file=" + SandboxConfig(kNoFixedPorts),
                  "--profiling-bind-address", "::1", "--profiling-port", "0"});
    ASSERT_TRUE(p.WaitFor("starting module")) << p.Stderr();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0);
    EXPECT_EQ(p.Stderr().find("Starting profiling"), std::string::npos);
  }
  {
    Subprocess p({Portune(), "--config-file=" + SandboxConfig(kNoFixedPorts), "--profiling-port", "-3"});
    ASSERT_TRUE(p.WaitFor("starting module")) << p.Stderr();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0);
    EXPECT_EQ(p.Stderr().find("Starting profiling"), std::string::npos);
  }
  int port = testsupport::FreePort();
  Subprocess p({Stewel(), "--config-file=" + StewelConfig(), "--profiling-bind-address", "127.0.0.1",
                "--profiling-port", std::to_string(port)});
  ASSERT_TRUE(p.WaitFor("Starting profiling on address 127.0.0.1:" + std::to_string(port))) << p.Stderr();
  int status = 0;
  std::string body;
  for (int attempt = 0; attempt < 50; ++attempt) {
    try {
      body = HttpGet(port, "/debug/pprof/cmdline", &status);
      break;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  EXPECT_EQ(status, 200);
  EXPECT_NE(body.find("--profiling-port"), std::string::npos);
  body = HttpGet(port, "/debug/pprof/profile?seconds=1", &status);
  EXPECT_EQ(status, 200);
  // A CPU profile in the legacy pprof format starts with the header words 0, 3, 0.
  ASSERT_GE(body.size(), 3 * sizeof(uintptr_t));
  const auto* words = reinterpret_cast<const uintptr_t*>(body.data());
  EXPECT_EQ(words[0], 0u);
  EXPECT_EQ(words[1], 3u);
  EXPECT_EQ(words[2], 0u);
  HttpGet(port, "/debug/pprof/", &status);
  EXPECT_EQ(status, 200);
  HttpGet(port, "/debug/pprof/trace", &status);
  EXPECT_EQ(status, 501);
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0);
}

TEST_F(FrameTest, ProfilingAddressOfIpv6BindAddress) {
  const std::string port = std::to_string(testsupport::FreePort());
  Subprocess p({Portune(), "--config-file=" + SandboxConfig(kNoFixedPorts), "--profiling-bind-address",
                "::1", "--profiling-port", port});
  EXPECT_TRUE(p.WaitFor("Starting profiling on address [::1]:" + port)) << p.Stderr();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0);
}

TEST_F(FrameTest, StewelStopsOnFirstSignalAndConfigNamespace) {
  Subprocess p({Stewel(), "--config-file=" + StewelConfig("namespace: edge-ns\nunknown: 1\n")});
  ASSERT_TRUE(p.WaitFor("effective config")) << p.Stderr();
  EXPECT_TRUE(p.WaitFor("namespace: edge-ns"));
  ASSERT_TRUE(p.WaitFor("stewel running ...")) << p.Stderr();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0);
}

TEST_F(FrameTest, StewelStopsAtStartWithoutItsManagementCluster) {
  // Nothing listens on the cluster's port any more: the product version read
  // fails the start-up.
  auto gone = StartCluster();
  ASSERT_NE(gone, nullptr);
  auto kc = dir_ / "kubeconfig";
  std::ofstream(kc) << gone->Kubeconfig();
  gone->Stop();
  gone.reset();
  Subprocess p({Stewel(), "--config-file=" + WriteConfig("manager: {healthProbe: \"127.0.0.1:0\"}\nintegration: {kube: "
                                                         "{kubeconfig: " + kc.string() + "}}\n")});
  EXPECT_EQ(p.Wait(), 1);
  EXPECT_NE(p.Stderr().find("failed to get stewel: failed to init vorn version: "), std::string::npos) << p.Stderr();
}

// Waits (bounded) until `get` on the port answers; 0 when it never does.
int StatusWhenServing(int port, const std::string& target) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    try {
      int status = 0;
      HttpGet(port, target, &status);
      return status;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  return 0;
}

// Whether process `pid` itself listens on TCP `port`: its socket descriptors
// against the system's listening sockets. Another test's listener that was
// given the same free port meanwhile does not count.
bool Listening(pid_t pid, int port) {
  std::set<std::string> inodes;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (!ec && target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      const size_t colon = local.rfind(':');
      if (state != "0A" || colon == std::string::npos) continue;  // LISTEN
      if (std::stoi(local.substr(colon + 1), nullptr, 16) == port && inodes.contains(inode)) return true;
    }
  }
  return false;
}

TEST_F(FrameTest, StartsAgainstTheSandboxInOrderWithItsThreeModules) {
  const int server = testsupport::FreePort(), gateway = testsupport::FreePort(), admission = testsupport::FreePort();
  Subprocess p({Portune(), "--config-file=" + SandboxConfig("{server: {port: " + std::to_string(server) +
                                                            "}, gateway: {port: " + std::to_string(gateway) +
                                                            "}, admission: {port: " + std::to_string(admission) + "}}")});
  ASSERT_TRUE(p.WaitFor("starting module global-admission")) << p.Stderr();
  EXPECT_EQ(StatusWhenServing(gateway, "/healthz"), 200) << p.Stderr();
  EXPECT_TRUE(Listening(p.pid(), gateway));
  // The webhook keeps its certificates in the management cluster.
  auto kubecli = kubeclient::Clientset::NewForConfig({.host = cluster_->URL()});
  ASSERT_TRUE(kubecli.ok());
  bool stored = false;
  for (int i = 0; i < 100 && !stored; ++i) {
    stored = (*kubecli)->CoreV1().Secrets("vorn-system").Get({}, "global-admission-certs").ok();
    if (!stored) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(stored) << p.Stderr();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0);

  const std::string err = p.Stderr();
  size_t at = 0;
  for (const std::string step :
       {"init integration: management cluster", "init integration: dynamic properties",
        "init integration: global-management sdks", "init integration: workspace sdk start", "sdk has been started!",
        "informer caches of the management cluster synced", "init integration: container-management connection",
        "Module grpc-server registered successfully", "Module grpc-gateway registered successfully",
        "Module global-admission registered successfully"}) {
    size_t found = err.find(step, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << step << "\n" << err;
    at = found;
  }
  EXPECT_EQ(Count(err, "Cleanup module"), 3) << err;
}

TEST_F(FrameTest, AnUnreachableClusterKeepsStartUpWaitingAndNothingListens) {
  auto gone = StartCluster();
  ASSERT_NE(gone, nullptr);
  const std::string kubeconfig = gone->Kubeconfig();
  gone->Stop();
  gone.reset();
  const int server = testsupport::FreePort(), gateway = testsupport::FreePort(), admission = testsupport::FreePort();
  Subprocess p({Portune(), "--config-file=" + SandboxConfig(kubeconfig, "{server: {port: " + std::to_string(server) +
                                                                      "}, gateway: {port: " + std::to_string(gateway) +
                                                                      "}, admission: {port: " + std::to_string(admission) +
                                                                      "}}")});
  ASSERT_TRUE(p.WaitFor("init integration: workspace sdk start")) << p.Stderr();
  ASSERT_TRUE(p.WaitFor("wait informer caches synced")) << p.Stderr();
  // Still waiting a while later: no module registered, no port open, each
  // held: another program cannot bind it, a caller is refused.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_FALSE(p.Wait(std::chrono::milliseconds(1)).has_value()) << p.Stderr();
  EXPECT_EQ(p.Stderr().find("registered successfully"), std::string::npos) << p.Stderr();
  for (int port : {server, gateway, admission}) {
    EXPECT_FALSE(Listening(p.pid(), port)) << port;
    EXPECT_EQ(testsupport::BindErrorOnLoopback(port), EADDRINUSE) << port;
    EXPECT_EQ(testsupport::ConnectErrorOnLoopback(port), ECONNREFUSED) << port;
  }
  // A stop signal ends the waiting process as it ends a running one.
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0) << p.Stderr();
  EXPECT_NE(p.Stderr().find("Get os signal terminated"), std::string::npos) << p.Stderr();
}

// portune with its standard output on `out` and its error on `err`.
pid_t SpawnWithStreams(const std::vector<std::string>& argv, int out, int err) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa, err, STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &fa, &attr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return pid;
}

// The exit status of `pid` once it ends (at most `limit`); nullopt if it
// does not.
std::optional<int> WaitForExit(pid_t pid, std::chrono::seconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// An access log (standard output) that nobody reads holds back no line of
// standard error, shipped apart to a file: the stop's own lines get there
// while the access log stays full, and the stop ends.
TEST_F(FrameTest, AStalledAccessLogHoldsBackNoErrorLineNorTheStop) {
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ASSERT_GT(::fcntl(out[1], F_SETPIPE_SZ, 4096), 0);
  const std::string err_path = (dir_ / "stderr.log").string();
  const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(err, 0);
  const int gateway = testsupport::FreePort();
  const std::string config = SandboxConfig("{server: {port: 0}, gateway: {port: " + std::to_string(gateway) +
                                           "}, admission: {enable: false}}");
  const pid_t pid = SpawnWithStreams({Portune(), "--config-file=" + config}, out[1], err);
  ::close(out[1]);
  ::close(err);
  ASSERT_GT(pid, 0);
  auto logged = [&] {
    std::ifstream in(err_path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  ASSERT_EQ(StatusWhenServing(gateway, "/healthz"), 200) << logged();
  // Far more access-log lines than the pipe holds (a probe writes none).
  const std::string target = "/apis/core.vorn.io/v1beta1/edgeunits?pad=" + std::string(500, 'p');
  for (int i = 0; i < 200; ++i) {
    int status = 0;
    HttpGet(gateway, target, &status);
    ASSERT_NE(status, 0) << i;
  }
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  const std::optional<int> exited = WaitForExit(pid, std::chrono::seconds(20));
  if (!exited) {
    ::kill(pid, SIGKILL);
    WaitForExit(pid, std::chrono::seconds(5));
  }
  ::close(out[0]);
  EXPECT_EQ(exited, 0) << logged();
  const std::string text = logged();
  EXPECT_NE(text.find("Get os signal terminated"), std::string::npos) << text;
  EXPECT_EQ(Count(text, "Cleanup module grpc-gateway"), 1) << text;
}

// The modules' ports, one of them taken by another program's socket or
// none, with the permission table there from the start or only put back
// later. A taken port ends the start at once, before it waits for the
// cluster or the table, with its module's text and status 1. Free ports
// are held from the start: another program cannot bind them, a caller is
// refused; each listens once its module serves, the RPC one once the table
// is loaded.
TEST_F(FrameTest, EachModulePortIsHeldFromTheStartAndListensOnceItsModuleServes) {
  for (const std::string taken : {"", "server", "gateway", "admission"}) {
    for (const bool table : {true, false}) {
      SCOPED_TRACE("taken: " + (taken.empty() ? std::string("none") : taken) + ", table " +
                   (table ? "present" : "missing"));
      cluster_ = StartCluster(table);
      ASSERT_NE(cluster_, nullptr);
      std::map<std::string, int> ports = {
          {"server", testsupport::FreePort()}, {"gateway", testsupport::FreePort()}, {"admission", testsupport::FreePort()}};
      std::optional<testsupport::TakenPort> other;
      if (!taken.empty()) {
        other.emplace(ports[taken]);
        ASSERT_TRUE(other->Taken()) << ports[taken];
      }
      const std::string server = std::to_string(ports["server"]), gateway = std::to_string(ports["gateway"]),
                        admission = std::to_string(ports["admission"]);
      Subprocess p({Portune(), "--config-file=" + SandboxConfig("{server: {port: " + server + "}, gateway: {port: " +
                                                                gateway + "}, admission: {port: " + admission + "}}")});
      if (!taken.empty()) {
        const std::string port = std::to_string(ports[taken]);
        const std::string cause = "listen tcp :" + port + ": bind: address already in use";
        const std::string text = taken == "server"    ? "listening on port :" + port + " falied: " + cause
                                 : taken == "gateway" ? cause
                                                      : "failed to start global admission server: failed to listen "
                                                        "http tls server: " + cause;
        EXPECT_EQ(p.Wait(testsupport::WaitBound()), 1) << p.Stderr();
        const std::string err = p.Stderr();
        EXPECT_NE(err.find(text), std::string::npos) << err;
        // Reported before anything was waited for.
        EXPECT_EQ(err.find("init integration: workspace sdk start"), std::string::npos) << err;
        EXPECT_EQ(err.find("registered successfully"), std::string::npos) << err;
        continue;
      }
      const int rpc = ports["server"];
      for (const char* module : {"gateway", "admission"}) {
        EXPECT_TRUE(testsupport::WaitUntil([&] { return p.Wait(std::chrono::milliseconds(0)).has_value() ||
                                                        Listening(p.pid(), ports[module]); }))
            << module << "\n" << p.Stderr();
      }
      if (!table) {
        ASSERT_TRUE(p.WaitFor("failed to get api permissions", testsupport::WaitBound())) << p.Stderr();
        EXPECT_FALSE(Listening(p.pid(), rpc));
        EXPECT_EQ(testsupport::BindErrorOnLoopback(rpc), EADDRINUSE);
        EXPECT_EQ(testsupport::ConnectErrorOnLoopback(rpc), ECONNREFUSED);
        PutPermissionTable(*cluster_);
      }
      EXPECT_TRUE(testsupport::WaitUntil(
          [&] { return p.Wait(std::chrono::milliseconds(0)).has_value() || Listening(p.pid(), rpc); }))
          << p.Stderr();
      p.Signal(SIGTERM);
      EXPECT_EQ(p.Wait(), 0) << p.Stderr();
      EXPECT_EQ(Count(p.Stderr(), "Cleanup module"), 3) << p.Stderr();
    }
  }
}

// A stop at any step of the start ends the process with status 0 and a
// stop's lines, not as a failure of the step it cut short. Each step is
// held at a request of it that the cluster keeps unanswered.
TEST_F(FrameTest, AStopAtAnyStepOfTheStartEndsWithStatusZero) {
  struct Case {
    std::string step;
    std::string method;
    std::string path;
    int cleaned;  // modules registered when the stop comes
  } cases[] = {
      {"the informers' first lists", "GET", "/edgeunits", 0},
      {"the permission table's first load", "GET", "/configmaps/api-permission-config", 3},
      {"the webhook's certificate Secret read", "GET", "/secrets/global-admission-certs", 3},
      {"the webhook's configuration written", "POST", "/validatingwebhookconfigurations", 3},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.step);
    cluster_ = StartCluster();
    ASSERT_NE(cluster_, nullptr);
    cluster_->InjectFault({.method = tc.method, .path_contains = tc.path, .status = 0, .hold = true});
    const int server = testsupport::FreePort(), gateway = testsupport::FreePort(), admission = testsupport::FreePort();
    Subprocess p({Portune(), "--config-file=" + SandboxConfig("{server: {port: " + std::to_string(server) +
                                                              "}, gateway: {port: " + std::to_string(gateway) +
                                                              "}, admission: {port: " + std::to_string(admission) +
                                                              "}}")});
    // Held, and past the point where the ports are bound.
    ASSERT_TRUE(testsupport::WaitUntil([&] {
      return p.Wait(std::chrono::milliseconds(0)).has_value() ||
             (cluster_->HeldRequests() > 0 && p.Stderr().find("init integration: workspace sdk start") != std::string::npos);
    })) << p.Stderr();
    ASSERT_EQ(cluster_->HeldRequests(), 1) << p.Stderr();
    if (tc.cleaned == 0) {
      for (int port : {server, gateway, admission}) {
        EXPECT_EQ(testsupport::BindErrorOnLoopback(port), EADDRINUSE) << port;
        EXPECT_EQ(testsupport::ConnectErrorOnLoopback(port), ECONNREFUSED) << port;
      }
    }
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0) << p.Stderr();
    cluster_->ReleaseHeld();
    const std::string err = p.Stderr();
    EXPECT_NE(err.find("Get os signal terminated"), std::string::npos) << err;
    EXPECT_EQ(Count(err, "Cleanup module"), tc.cleaned) << err;
    EXPECT_EQ(err.find("failed to start"), std::string::npos) << err;
    if (tc.path.find("api-permission-config") != std::string::npos) {
      EXPECT_EQ(err.find("starting grpc server"), std::string::npos) << err;
    }
  }
}

}  // namespace
}  // namespace vorn::e2e
