// The HTTP listeners of both programs under requests a hostile client sends:
// huge headers, dribbled bodies and headers, and more slow calls than the
// workers can hold. portune runs here with short read limits of its own
// configuration, over the launcher's sandbox and stewel.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"
#include "pkg/utils/httpserver/testing_client.h"
#include "test/e2e/sandbox/sandbox_run.h"
#include "test/support/subprocess.h"
#include "yaml-cpp/yaml.h"

namespace vorn::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using utils::httpserver::RequestHead;
using utils::httpserver::TestingClient;

// The read limits this test configures: 1 s for headers and for a body.
constexpr int kLimitMs = 1000;

// The pid of the program whose command line holds `flag` `value`, or -1.
pid_t ProcessWithArgument(const std::string& program, const std::string& flag, const std::string& value) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    pid_t pid = 0;
    if (!absl::SimpleAtoi(entry.path().filename().string(), &pid)) continue;
    std::ifstream in(entry.path() / "cmdline");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> argv = absl::StrSplit(text, '\0');
    if (argv.empty() || fs::path(argv[0]).filename() != program) continue;
    for (size_t i = 0; i + 1 < argv.size(); ++i) {
      if (argv[i] == flag && argv[i + 1] == value) return pid;
    }
  }
  return -1;
}

class HardeningHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox_ = std::make_unique<SandboxRun>(dir_.string(), "--no-portune");
    ASSERT_TRUE(sandbox_->Ready()) << sandbox_->Output();
    YAML::Node config = YAML::LoadFile((dir_ / "portune.yaml").string());
    config["modules"]["gateway"]["readTimeout"] = kLimitMs;
    config["modules"]["gateway"]["readBodyTimeout"] = kLimitMs;
    config["modules"]["admission"]["readTimeout"] = int64_t{kLimitMs} * 1000000;
    config["modules"]["admission"]["readBodyTimeout"] = int64_t{kLimitMs} * 1000000;
    rest_port_ = config["modules"]["gateway"]["port"].as<int>();
    webhook_port_ = config["modules"]["admission"]["port"].as<int>();
    const fs::path file = dir_ / "portune-hardening.yaml";
    std::ofstream(file) << config << "\n";
    portune_ = std::make_unique<testsupport::Subprocess>(std::vector<std::string>{
        testsupport::BuildPath("cmd/portune/portune"), "--config-file", file.string(), "--profiling-port", "0"});
    bool serving = false;
    for (int i = 0; i < 600 && !serving; ++i) {
      serving = Answer(rest_port_, false, RequestHead("GET", "/healthz")).starts_with("HTTP/1.1 200 ") &&
                TestingClient::Connect(webhook_port_, true) != nullptr;
      if (!serving) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(serving) << portune_->Stderr();
  }

  void TearDown() override {
    if (stopped_quarn_ > 0) ::kill(stopped_quarn_, SIGCONT);
    if (portune_) {
      portune_->Signal(SIGINT);
      portune_->Wait(30s);
    }
    sandbox_.reset();
    fs::remove_all(dir_);
  }

  // One request on a connection of its own; its answer or "".
  static std::string Answer(int port, bool tls, const std::string& request) {
    auto conn = TestingClient::Connect(port, tls);
    if (!conn || !conn->Send(request)) return "";
    return conn->ReadAnswer(10s);
  }

  fs::path dir_ = fs::temp_directory_path() / ("vorn-hardening-http-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::unique_ptr<SandboxRun> sandbox_;
  std::unique_ptr<testsupport::Subprocess> portune_;
  int rest_port_ = 0;
  int webhook_port_ = 0;
  pid_t stopped_quarn_ = -1;
};

TEST_F(HardeningHttpTest, OversizedHeadersGet431AndEveryListenerGoesOn) {
  struct Listener {
    std::string name;
    int port;
    bool tls;
    std::string up_answer;  // the status line a plain request gets afterwards
  } listeners[] = {
      {"portune REST", rest_port_, false, "HTTP/1.1 200 "},
      {"portune webhook", webhook_port_, true, "HTTP/1.1 404 "},
      {"stewel probes", sandbox_->Port("STEWEL_HEALTH_URL"), false, "HTTP/1.1 200 "},
  };
  // Beast cannot store a field from 65,534 bytes on; 1 MiB is the header limit.
  const std::string fields[] = {std::string(65534, 'v'), std::string(1 << 20, 'v')};
  for (const Listener& l : listeners) {
    for (const std::string& value : fields) {
      auto conn = TestingClient::Connect(l.port, l.tls);
      ASSERT_NE(conn, nullptr) << l.name;
      conn->Send(RequestHead("GET", "/healthz", "X-Big: " + value + "\r\n"));
      std::string answer = conn->ReadUntil("Too Large", 10s);
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 431 ")) << l.name << ", " << value.size() << " bytes: " << answer;
    }
    EXPECT_TRUE(Answer(l.port, l.tls, RequestHead("GET", "/healthz")).starts_with(l.up_answer)) << l.name;
  }
  EXPECT_FALSE(portune_->Wait(0ms).has_value()) << portune_->Stderr();
}

TEST_F(HardeningHttpTest, SlowBodiesAndKeptAliveHeadersAreCutAtTheirLimits) {
  // Each dribble would take 30 s, within the 60 s default body limit and the
  // 120 s idle limit: only the configured second cuts it.
  const std::string body(600, 'b');
  for (auto [name, port, tls, path] : {std::tuple{"REST", rest_port_, false, "/apis/core.vorn.io/v1beta1/edgeunits"},
                                       std::tuple{"webhook", webhook_port_, true, "/admissions/edgeunits"}}) {
    auto conn = TestingClient::Connect(port, tls);
    ASSERT_NE(conn, nullptr) << name;
    conn->Send(RequestHead("POST", path, "Content-Type: application/json\r\nContent-Length: 600\r\n"));
    EXPECT_TRUE(conn->DribbleUntilClosed(body, 50ms)) << name << " body";
  }
  auto conn = TestingClient::Connect(rest_port_);
  ASSERT_NE(conn, nullptr);
  conn->Send(RequestHead("GET", "/healthz"));
  EXPECT_TRUE(conn->ReadAnswer(10s).starts_with("HTTP/1.1 200 "));
  const std::string slow_header = RequestHead("GET", "/healthz", "X-Slow: " + std::string(560, 's') + "\r\n");
  EXPECT_TRUE(conn->DribbleUntilClosed(slow_header, 50ms)) << "headers of a later request";
}

TEST_F(HardeningHttpTest, SlowCallsFillingTheWorkersLeaveProbesAnsweredAndShedTheRest) {
  const std::string admin = sandbox_->Env("ADMIN_TOKEN");
  const std::string call = RequestHead("GET", "/apis/core.vorn.io/v1beta1/clusters/edge-1/namespaces/default/devices",
                                       "Authorization: Bearer " + admin + "\r\n");
  // The probes answer before the call pipeline serves and the permission
  // table has loaded; until then the API answers 503.
  std::string first;
  for (int i = 0; i < 600; ++i) {
    first = Answer(rest_port_, false, call);
    if (!first.starts_with("HTTP/1.1 503 ")) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(first.starts_with("HTTP/1.1 200 ")) << first;

  // With the container-management stand-in stopped, each call holds a worker.
  const std::string quarn_port = std::to_string(sandbox_->Port("QUARN_ADDRESS"));
  stopped_quarn_ = ProcessWithArgument("sandbox-quarn", "--port", quarn_port);
  ASSERT_GT(stopped_quarn_, 0);
  ASSERT_EQ(::kill(stopped_quarn_, SIGSTOP), 0);
  // Every worker (1,024 by default) and the waiting queue (16 per core).
  const int fill = 1024 + 16 * static_cast<int>(std::thread::hardware_concurrency());
  std::vector<std::unique_ptr<TestingClient>> held;
  for (int i = 0; i < fill; ++i) {
    held.push_back(TestingClient::Connect(rest_port_));
    ASSERT_NE(held.back(), nullptr) << i;
    ASSERT_TRUE(held.back()->Send(call)) << i;
  }
  // The last few of the fill may still be on their way in: an extra call that
  // finds room waits with them, and the next is refused.
  std::string refused;
  for (int i = 0; i < 20 && !refused.starts_with("HTTP/1.1 503 "); ++i) {
    held.push_back(TestingClient::Connect(rest_port_));
    held.back()->Send(call);
    refused = held.back()->ReadAnswer(2s);
  }
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 503 ")) << refused;
  EXPECT_TRUE(refused.ends_with("503 Service Unavailable")) << refused;
  for (const char* probe : {"/healthz", "/readyz"}) {
    EXPECT_TRUE(Answer(rest_port_, false, RequestHead("GET", probe)).starts_with("HTTP/1.1 200 ")) << probe;
  }

  ASSERT_EQ(::kill(stopped_quarn_, SIGCONT), 0);
  stopped_quarn_ = -1;
  EXPECT_TRUE(held.front()->ReadAnswer(60s).starts_with("HTTP/1.1 200 ")) << "a held call ends once quarn is back";
}

}  // namespace
}  // namespace vorn::e2e
