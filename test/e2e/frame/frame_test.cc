// Starts the real programs and checks their command line, configuration
// loading, signal handling and profiling listener.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "test/support/subprocess.h"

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
};

// stewel opens its management cluster at start: the sandbox Kubernetes API
// with the seed data, and a stewel configuration that points at it with the
// probes on a free port, plus `extra` YAML lines.
class SandboxKube {
 public:
  explicit SandboxKube(const fs::path& dir)
      : kubeconfig_((dir / "kubeconfig").string()),
        api_({BuildPath("sandbox/kube/sandbox-kube-apiserver"), "--listen",
              "127.0.0.1:" + std::to_string(testsupport::FreePort()), "--seed", std::string(PORTUNE_SOURCE_DIR) + "/sandbox/seed/kube",
              "--kubeconfig-out", kubeconfig_}) {}
  bool Ready() { return api_.WaitFor("serving the sandbox Kubernetes API"); }
  std::string StewelConfig(const std::string& extra = "") const {
    return extra + "manager: {healthProbe: \"127.0.0.1:0\"}\nintegration: {kube: {kubeconfig: " + kubeconfig_ + "}}\n";
  }

 private:
  std::string kubeconfig_;
  Subprocess api_;
};

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

TEST_F(FrameTest, ConfigFileOverlaysDefaults) {
  Subprocess p({Portune(), "--config-file=" + WriteConfig("modules: {server: {port: 9000}}\n")});
  ASSERT_TRUE(p.WaitFor("starting grpc server")) << p.Stderr();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0);
  std::string err = p.Stderr();
  EXPECT_NE(err.find("  server:\n    port: 9000\n"), std::string::npos) << err;
  EXPECT_NE(err.find("  gateway:\n    enable: true\n    port: 8080\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Get os signal terminated"), std::string::npos) << err;
  EXPECT_NE(err.find("starting grpc server [:9000]"), std::string::npos) << err;
  EXPECT_EQ(Count(err, "Cleanup module grpc-server"), 1) << err;
}

TEST_F(FrameTest, MissingOrUndefinedConfigFileUsesDefaults) {
  {
    Subprocess p({Portune(), "--config-file=" + (dir_ / "absent.yaml").string()});
    ASSERT_TRUE(p.WaitFor("effective config")) << p.Stderr();
    p.Signal(SIGINT);
    EXPECT_EQ(p.Wait(), 0);
    EXPECT_EQ(Count(p.Stderr(), "file '" + (dir_ / "absent.yaml").string() + "' not found"), 1) << p.Stderr();
    EXPECT_NE(p.Stderr().find("Get os signal interrupt"), std::string::npos);
  }
  {
    Subprocess p({Portune(), "--config-file="});
    ASSERT_TRUE(p.WaitFor("not defined config file, uses default")) << p.Stderr();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0);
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
    Subprocess p({Portune(), "--config-file=", "--profiling-bind-address", "::1", "--profiling-port", "0"});
    ASSERT_TRUE(p.WaitFor("not defined config file"));
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0);
    EXPECT_EQ(p.Stderr().find("Starting profiling"), std::string::npos);
  }
  {
    Subprocess p({Portune(), "--config-file=", "--profiling-port", "-3"});
    ASSERT_TRUE(p.WaitFor("not defined config file"));
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0);
    EXPECT_EQ(p.Stderr().find("Starting profiling"), std::string::npos);
  }
  SandboxKube kube(dir_);
  ASSERT_TRUE(kube.Ready());
  int port = testsupport::FreePort();
  Subprocess p({Stewel(), "--config-file=" + WriteConfig(kube.StewelConfig()), "--profiling-bind-address", "127.0.0.1",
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
  Subprocess p({Portune(), "--config-file=", "--profiling-bind-address", "::1", "--profiling-port", "6060"});
  EXPECT_TRUE(p.WaitFor("Starting profiling on address [::1]:6060")) << p.Stderr();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0);
}

TEST_F(FrameTest, StewelStopsOnFirstSignalAndConfigNamespace) {
  SandboxKube kube(dir_);
  ASSERT_TRUE(kube.Ready());
  Subprocess p({Stewel(), "--config-file=" + WriteConfig(kube.StewelConfig("namespace: edge-ns\nunknown: 1\n"))});
  ASSERT_TRUE(p.WaitFor("effective config")) << p.Stderr();
  EXPECT_TRUE(p.WaitFor("namespace: edge-ns"));
  ASSERT_TRUE(p.WaitFor("stewel running ...")) << p.Stderr();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0);
}

TEST_F(FrameTest, StewelStopsAtStartWithoutItsManagementCluster) {
  // Nothing listens on the API's port: the first informer list fails later,
  // but the product version read fails the start-up.
  int port = testsupport::FreePort();
  std::ofstream(dir_ / "kubeconfig") << "apiVersion: v1\nkind: Config\nclusters:\n- name: c\n  cluster: {server: "
                                        "\"http://127.0.0.1:"
                                     << port
                                     << "\"}\ncontexts:\n- name: c\n  context: {cluster: c, user: u}\n"
                                        "current-context: c\nusers:\n- name: u\n  user: {}\n";
  Subprocess p({Stewel(), "--config-file=" + WriteConfig("manager: {healthProbe: \"127.0.0.1:0\"}\nintegration: {kube: "
                                                         "{kubeconfig: " +
                                                         (dir_ / "kubeconfig").string() + "}}\n")});
  EXPECT_EQ(p.Wait(), 1);
  EXPECT_NE(p.Stderr().find("failed to get stewel: failed to init vorn version: "), std::string::npos) << p.Stderr();
}

}  // namespace
}  // namespace vorn::e2e
