// Deadlines at both doors of the real portune, on the sandbox: a
// Grpc-Timeout header or a gRPC deadline bounds the call, and with the
// container-management stand-in stopped (SIGSTOP: it keeps its connections
// and answers nothing) a call without either ends at the configured
// outbound call timeout instead of waiting for good.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/impl/rpc_method.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>

#include "absl/strings/numbers.h"
#include "pkg/kubeclient/client/http_client.h"
#include "test/e2e/sandbox/sandbox_run.h"
#include "test/support/subprocess.h"
#include "core/v1beta1/device.pb.h"
#include "yaml-cpp/yaml.h"

namespace vorn::e2e {
namespace {

namespace fs = std::filesystem;
namespace k = kubeclient;
namespace v1beta1 = ::vorn::io::api::core::v1beta1;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;
using ::testing::Not;

// portune's outbound call timeout in this test, well apart from the
// Grpc-Timeout the tests send so that each is told from the other.
constexpr int kCallTimeoutMs = 6000;
constexpr char kExceeded[] = R"({"code":4,"message":"context deadline exceeded","details":[]})";
// A container-management call that the call's deadline ended, as the
// handler reports it.
constexpr char kListExceeded[] = "list device failed: rpc error: code = DeadlineExceeded desc = context deadline exceeded";
constexpr char kListCanceled[] = "list device failed: rpc error: code = Canceled desc = context canceled";
// A route whose handler asks the container-management service.
constexpr char kDevices[] = "/apis/core.vorn.io/v1beta1/clusters/edge-1/namespaces/default/devices";
constexpr char kListDevices[] = "/vorn.io.api.core.v1beta1.Devices/ListDevices";

struct Answer {
  int status = 0;
  std::string body;
  Clock::duration took{};
};

Answer Rest(const std::string& url, const std::string& token, const std::string& grpc_timeout = "") {
  k::Config config;
  config.host = url;
  auto client = k::HttpClient::Create(config);
  if (!client.ok()) return {};
  k::HttpRequest req;
  req.method = "GET";
  req.url = url;
  req.headers.emplace_back("Authorization", "Bearer " + token);
  if (!grpc_timeout.empty()) req.headers.emplace_back("Grpc-Timeout", grpc_timeout);
  req.timeout = 60s;
  const auto start = Clock::now();
  auto resp = (*client)->Do(k::Context::Background(), req);
  Answer out;
  out.took = Clock::now() - start;
  if (resp.ok()) {
    out.status = resp->status;
    out.body = resp->body;
  }
  return out;
}

// The parent of a process and whether it has exited, from /proc/<pid>/stat.
bool ParentOf(pid_t pid, pid_t* parent, bool* exited) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // "<pid> (<name>) <state> <ppid> ...": the name may hold spaces and parentheses.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  rest >> state >> *parent;
  *exited = state == "Z" || state == "X";
  return static_cast<bool>(rest);
}

// Started by this test's own sandbox: tests of other processes may run a
// stand-in on a port this one reuses, and one that is exiting may linger.
bool OursAndRunning(pid_t pid) {
  bool exited = false;
  pid_t parent = 0;
  if (!ParentOf(pid, &parent, &exited) || exited) return false;
  for (int hops = 0; hops < 8 && parent > 1; ++hops) {
    if (parent == ::getpid()) return true;
    bool parent_exited = false;
    if (!ParentOf(parent, &parent, &parent_exited)) return false;
  }
  return false;
}

// The stand-in's process: the one this test's sandbox started with
// "--port <port>".
pid_t QuarnPid(int port) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    pid_t pid = 0;
    if (!absl::SimpleAtoi(entry.path().filename().string(), &pid)) continue;
    std::ifstream in(entry.path() / "cmdline");
    std::vector<std::string> args;
    for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
    if (args.empty() || !args[0].ends_with("sandbox-quarn")) continue;
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "--port" && args[i + 1] == std::to_string(port) && OursAndRunning(pid)) return pid;
    }
  }
  return -1;
}

// Stops a process for its lifetime.
class Stopped {
 public:
  explicit Stopped(pid_t pid) : pid_(pid) { ok_ = pid_ > 0 && kill(pid_, SIGSTOP) == 0; }
  Stopped(const Stopped&) = delete;
  Stopped& operator=(const Stopped&) = delete;
  ~Stopped() {
    if (ok_) kill(pid_, SIGCONT);
  }
  bool ok() const { return ok_; }

 private:
  pid_t pid_;
  bool ok_ = false;
};

class DoorsDeadlineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() / ("vorn-doors-deadline-e2e-" + std::to_string(::getpid())));
    // portune is started here, with a short outbound call timeout.
    sandbox_ = new SandboxRun(dir_->string(), "--no-portune --no-stewel");
    if (!sandbox_->Ready()) return;
    YAML::Node config = YAML::LoadFile((*dir_ / "portune.yaml").string());
    config["integration"]["quarn"]["callTimeout"] = kCallTimeoutMs;
    const fs::path file = *dir_ / "portune-deadline.yaml";
    std::ofstream(file) << config << "\n";
    portune_ = new testsupport::Subprocess(
        {testsupport::BuildPath("cmd/portune/portune"), "--config-file", file.string(), "--log-level", "1"});
    // Serving once the permission table is loaded (503 before).
    const std::string consts = sandbox_->Env("REST_URL") + "/apis/system.vorn.io/v1alpha1/consts";
    for (auto until = Clock::now() + 90s; Clock::now() < until; std::this_thread::sleep_for(200ms)) {
      const int status = Rest(consts, Admin()).status;
      if (status != 0 && status != 503) {
        serving_ = true;
        break;
      }
    }
  }
  static void TearDownTestSuite() {
    delete portune_;
    delete sandbox_;
    fs::remove_all(*dir_);
    delete dir_;
  }
  void SetUp() override {
    ASSERT_TRUE(sandbox_->Ready()) << sandbox_->Output();
    ASSERT_TRUE(serving_) << portune_->Stdout() << portune_->Stderr();
  }

  static std::string Admin() { return sandbox_->Env("ADMIN_TOKEN"); }
  static std::string Url(const std::string& path) { return sandbox_->Env("REST_URL") + path; }

  // ListDevices on the RPC port with the given deadline.
  static grpc::Status DirectListDevices(std::chrono::milliseconds deadline, Clock::duration* took) {
    auto channel = grpc::CreateChannel(sandbox_->Env("GRPC_ADDRESS"), grpc::InsecureChannelCredentials());
    grpc::ClientContext ctx;
    ctx.AddMetadata("authorization", "Bearer " + Admin());
    ctx.set_deadline(std::chrono::system_clock::now() + deadline);
    v1beta1::ListDeviceRequest request;
    request.set_cluster("edge-1");
    request.set_namespace_("default");
    v1beta1::ListDeviceResponse response;
    const auto start = Clock::now();
    grpc::Status status = grpc::internal::BlockingUnaryCall<v1beta1::ListDeviceRequest, v1beta1::ListDeviceResponse>(
        channel.get(), grpc::internal::RpcMethod(kListDevices, grpc::internal::RpcMethod::NORMAL_RPC), &ctx, request,
        &response);
    *took = Clock::now() - start;
    return status;
  }

  static Stopped StopQuarn() { return Stopped(QuarnPid(sandbox_->Port("QUARN_ADDRESS"))); }

  // How many times portune's error log holds `text`.
  static int LogCount(const std::string& text) {
    const std::string log = portune_->Stderr();
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
    return n;
  }

  static fs::path* dir_;
  static SandboxRun* sandbox_;
  static testsupport::Subprocess* portune_;
  static bool serving_;
};
fs::path* DoorsDeadlineTest::dir_ = nullptr;
SandboxRun* DoorsDeadlineTest::sandbox_ = nullptr;
testsupport::Subprocess* DoorsDeadlineTest::portune_ = nullptr;
bool DoorsDeadlineTest::serving_ = false;

TEST_F(DoorsDeadlineTest, ATimeoutThatHasRunOutAnswers504AndAMalformedOne400) {
  const std::string consts = Url("/apis/system.vorn.io/v1alpha1/consts");
  EXPECT_EQ(Rest(consts, Admin()).status, 200);
  Answer late = Rest(consts, Admin(), "1n");
  EXPECT_EQ(late.status, 504);
  EXPECT_EQ(late.body, kExceeded);
  Answer bad = Rest(consts, Admin(), "1x");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, R"({"code":3,"message":"invalid grpc-timeout: 1x","details":[]})");
  EXPECT_EQ(Rest(consts, Admin(), "30S").status, 200);
}

TEST_F(DoorsDeadlineTest, ADirectCallWithAShortDeadlineEndsDeadlineExceeded) {
  Clock::duration took;
  EXPECT_TRUE(DirectListDevices(30s, &took).ok());

  const int ended_before = LogCount(kListExceeded) + LogCount(kListCanceled);
  Stopped quarn = StopQuarn();
  ASSERT_TRUE(quarn.ok());
  EXPECT_EQ(DirectListDevices(1500ms, &took).error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  EXPECT_GE(took, 1500ms);
  EXPECT_LT(took, std::chrono::milliseconds(kCallTimeoutMs));
  // The container-management call ended with the call: by the deadline, or
  // cancelled when the caller's own library gave up a moment before it. The
  // log reads either as the peers' clients write it.
  bool logged = false;
  for (auto until = Clock::now() + 10s; !logged && Clock::now() < until; std::this_thread::sleep_for(50ms)) {
    logged = LogCount(kListExceeded) + LogCount(kListCanceled) > ended_before;
  }
  EXPECT_TRUE(logged) << portune_->Stderr();
  // However short the deadline, the call ends by it: asked while the stand-in
  // answers, a fast host could answer before the caller's timer fires.
  EXPECT_EQ(DirectListDevices(1ms, &took).error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  EXPECT_THAT(portune_->Stderr(), Not(HasSubstr("Deadline Exceeded")));
  EXPECT_THAT(portune_->Stderr(), Not(HasSubstr("desc = CANCELLED")));
}

TEST_F(DoorsDeadlineTest, WithTheStandInStoppedADirectCallEndsAtTheOutboundCallTimeout) {
  Stopped quarn = StopQuarn();
  ASSERT_TRUE(quarn.ok());
  Clock::duration took;
  grpc::Status status = DirectListDevices(60s, &took);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  EXPECT_EQ(status.error_message(), kListExceeded);
  EXPECT_GE(took, std::chrono::milliseconds(kCallTimeoutMs));
  EXPECT_LT(took, std::chrono::milliseconds(kCallTimeoutMs) + 20s);
}

TEST_F(DoorsDeadlineTest, WithTheStandInStoppedARestCallEndsAtItsGrpcTimeout) {
  ASSERT_EQ(Rest(Url(kDevices), Admin()).status, 200);
  Stopped quarn = StopQuarn();
  ASSERT_TRUE(quarn.ok());
  Answer answer = Rest(Url(kDevices), Admin(), "2S");
  EXPECT_EQ(answer.status, 504);
  EXPECT_EQ(answer.body, kExceeded);
  EXPECT_GE(answer.took, 2s);
  EXPECT_LT(answer.took, std::chrono::milliseconds(kCallTimeoutMs));
}

TEST_F(DoorsDeadlineTest, WithTheStandInStoppedACallWithoutATimeoutEndsAtTheOutboundCallTimeout) {
  Stopped quarn = StopQuarn();
  ASSERT_TRUE(quarn.ok());
  Answer answer = Rest(Url(kDevices), Admin());
  EXPECT_EQ(answer.status, 504) << answer.body;
  EXPECT_EQ(answer.body, std::string(R"({"code":4,"message":")") + kListExceeded + R"(","details":[]})");
  EXPECT_GE(answer.took, std::chrono::milliseconds(kCallTimeoutMs));
  EXPECT_LT(answer.took, std::chrono::milliseconds(kCallTimeoutMs) + 20s);
}

}  // namespace
}  // namespace vorn::e2e
