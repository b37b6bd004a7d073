// portune's container-management client against a peer of another make:
// python's grpcio, standing in front of the sandbox's stand-in and passing
// its calls on, behind a first address where nobody listens. It turns the
// config-map lists' answers into bytes that do not decode (a known field in
// another wire type), and passes everything else as it came, long status
// messages among them.
#include <gtest/gtest.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include "core/v1alpha2/configmap/configmap.pb.h"
#include "pkg/kubeclient/machinery/json.h"
#include "test/e2e/sandbox/sandbox_run.h"
#include "test/support/subprocess.h"

namespace vorn::e2e {
namespace {

namespace fs = std::filesystem;
namespace k = kubeclient;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kPython[] = "/usr/bin/python3";
constexpr char kMistyped[] = "/quarn.io.api.v1alpha1.Core/ListConfigMaps";
constexpr char kConfigMaps[] = "/apis/core.vorn.io/v1alpha2/clusters/edge-1/namespaces/default/configmaps";
constexpr char kAllConfigMaps[] = "/apis/core.vorn.io/v1alpha2/clusters/edge-1/namespaces/configmaps";
constexpr char kRules[] = "/apis/core.vorn.io/v1alpha1/clusters/edge-1/namespaces/default/rules";
constexpr char kUndecodable[] =
    "grpc: failed to unmarshal the received message: proto: cannot parse invalid wire-format data";

// argv: the stand-in's address, the method whose answers get a field 1 of
// wire type fixed32 at their end (field 1 of a list answer is its items).
constexpr char kForwarder[] = R"(
import signal, sys
from concurrent import futures
import grpc

signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGTERM])
target, mistyped = sys.argv[1], sys.argv[2]
limits = [('grpc.max_receive_message_length', 64 << 20), ('grpc.max_send_message_length', 64 << 20),
          ('grpc.max_metadata_size', 16 << 20), ('grpc.absolute_max_metadata_size', 16 << 20)]
channel = grpc.insecure_channel(target, options=limits)

class Forward(grpc.GenericRpcHandler):
    def service(self, details):
        method = details.method
        stub = channel.unary_unary(method)
        def handle(request, context):
            metadata = [(k, v) for k, v in context.invocation_metadata()
                        if not k.startswith('grpc-') and k not in ('user-agent', 'te', 'content-type')]
            try:
                answer = stub(request, metadata=metadata, timeout=context.time_remaining())
            except grpc.RpcError as e:
                context.abort(e.code(), e.details())
            if method == mistyped:
                answer += b'\x0d\x00\x00\x00\x00'
            return answer
        return grpc.unary_unary_rpc_method_handler(handle)

server = grpc.server(futures.ThreadPoolExecutor(max_workers=96), handlers=[Forward()], options=limits)
port = server.add_insecure_port('127.0.0.1:0')
server.start()
print('ready %d' % port, flush=True)
signal.sigwait([signal.SIGTERM])
server.stop(1).wait()
)";

struct Answer {
  int status = 0;
  std::string body;
};

Answer Rest(const std::string& method, const std::string& url, const std::string& token, const std::string& body = "") {
  const HttpAnswer a = HttpCall(method, url, body, token);
  return {a.status, a.body};
}

std::string MessageOf(const std::string& body) {
  auto parsed = k::ParseJson(body);
  return parsed.ok() && parsed->is_object() ? parsed->value("message", "") : "";
}

class QuarnClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() / ("vorn-quarn-client-e2e-" + std::to_string(::getpid())));
    sandbox_ = new SandboxRun(dir_->string(), "--no-portune --no-stewel");
    if (!sandbox_->Ready()) return;
    forwarder_ = new testsupport::Subprocess({kPython, "-c", kForwarder, sandbox_->Env("QUARN_ADDRESS"), kMistyped});
    if (!forwarder_->WaitFor("ready ", 60s)) return;
    const std::string out = forwarder_->Stdout();
    const std::string forwarder = "127.0.0.1:" + std::to_string(std::stoi(out.substr(out.find("ready ") + 6)));
    // The first address takes no connection.
    const std::string endpoint =
        "ipv4:127.0.0.1:" + std::to_string(testsupport::FreePort()) + "," + forwarder;
    const fs::path config = *dir_ / "portune.yaml";
    std::stringstream text;
    text << std::ifstream(config).rdbuf();
    std::string yaml = text.str();
    const std::string quarn = sandbox_->Env("QUARN_ADDRESS");
    const size_t at = yaml.find("endpoint: " + quarn);
    if (at == std::string::npos) return;
    yaml.replace(at + 10, quarn.size(), "\"" + endpoint + "\"");
    std::ofstream(config) << yaml;
    portune_ = new testsupport::Subprocess({testsupport::BuildPath("cmd/portune/portune"), "--config-file", config.string()});
    const std::string consts = Url("/apis/system.vorn.io/v1alpha1/consts");
    for (auto until = Clock::now() + 90s; Clock::now() < until; std::this_thread::sleep_for(200ms)) {
      const int status = Rest("GET", consts, Admin()).status;
      if (status != 0 && status != 503) {
        serving_ = true;
        break;
      }
    }
  }
  static void TearDownTestSuite() {
    delete portune_;
    if (forwarder_ != nullptr) forwarder_->Signal(SIGTERM);
    delete forwarder_;
    delete sandbox_;
    fs::remove_all(*dir_);
    delete dir_;
  }
  void SetUp() override {
    ASSERT_TRUE(sandbox_->Ready()) << sandbox_->Output();
    ASSERT_NE(forwarder_, nullptr);
    ASSERT_TRUE(serving_) << forwarder_->Stderr() << (portune_ != nullptr ? portune_->Stderr() : "");
  }

  static std::string Admin() { return sandbox_->Env("ADMIN_TOKEN"); }
  static std::string Url(const std::string& path) { return sandbox_->Env("REST_URL") + path; }

  static fs::path* dir_;
  static SandboxRun* sandbox_;
  static testsupport::Subprocess* forwarder_;
  static testsupport::Subprocess* portune_;
  static bool serving_;
};
fs::path* QuarnClientTest::dir_ = nullptr;
SandboxRun* QuarnClientTest::sandbox_ = nullptr;
testsupport::Subprocess* QuarnClientTest::forwarder_ = nullptr;
testsupport::Subprocess* QuarnClientTest::portune_ = nullptr;
bool QuarnClientTest::serving_ = false;

// An answer that does not decode fails alike at both doors, whether the
// door passes the answer's bytes on or writes it out; the calls beside it
// are answered.
TEST_F(QuarnClientTest, AnAnswerThatDoesNotDecodeFailsAtBothDoors) {
  const Answer rest = Rest("GET", Url(kConfigMaps), Admin());
  EXPECT_EQ(rest.status, 500) << rest.body;
  const std::string message = MessageOf(rest.body);
  EXPECT_NE(message.find(kUndecodable), std::string::npos) << rest.body;
  EXPECT_EQ(Rest("GET", Url(kAllConfigMaps), Admin()).status, 200);

  auto channel = grpc::CreateChannel(sandbox_->Env("GRPC_ADDRESS"), grpc::InsecureChannelCredentials());
  grpc::GenericStub stub(channel);
  ::vorn::io::api::core::v1alpha2::configmap::ListConfigMapsRequest request;
  request.set_cluster("edge-1");
  request.set_namespace_("default");
  grpc::ByteBuffer bytes;
  bool own = false;
  ASSERT_TRUE(grpc::SerializationTraits<decltype(request)>::Serialize(request, &bytes, &own).ok());
  grpc::ClientContext ctx;
  ctx.AddMetadata("authorization", "Bearer " + Admin());
  ctx.set_deadline(std::chrono::system_clock::now() + 60s);
  grpc::ByteBuffer reply;
  const grpc::Status status = [&] {
    std::promise<grpc::Status> done;
    stub.UnaryCall(&ctx, "/vorn.io.api.core.v1alpha2.ConfigMaps/ListConfigMaps", grpc::StubOptions(), &bytes, &reply,
                   [&](grpc::Status s) { done.set_value(std::move(s)); });
    return done.get_future().get();
  }();
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL) << status.error_message();
  EXPECT_EQ(status.error_message(), message);
}

// A refusal quoting a 60,000-character name twice, beside 32 callers
// listing: it reaches its own caller whole, and every list is answered.
TEST_F(QuarnClientTest, ALongStatusMessageFailsItsOwnCallOnly) {
  std::atomic<bool> done{false};
  std::atomic<int> lists{0}, failed{0};
  std::vector<std::thread> listers;
  for (int t = 0; t < 32; ++t) {
    listers.emplace_back([&] {
      while (!done.load()) {
        const Answer a = Rest("GET", Url(kAllConfigMaps), Admin());
        if (a.status != 200) {
          failed.fetch_add(1);
          ADD_FAILURE() << a.status << " " << a.body.substr(0, 300);
        }
        lists.fetch_add(1);
      }
    });
  }
  const std::string name(60000, 'r');
  for (int i = 0; i < 3; ++i) {
    const Answer created = Rest("POST", Url(kRules), Admin(), R"({"metadata":{"name":")" + name + R"("}})");
    EXPECT_EQ(created.status, 400) << created.body.substr(0, 300);
    const std::string message = MessageOf(created.body);
    const size_t first = message.find(name);
    EXPECT_NE(first, std::string::npos) << message.substr(0, 300);
    if (first != std::string::npos) {
      EXPECT_NE(message.find(name, first + name.size()), std::string::npos);
    }
  }
  // Lists went on around the refusals.
  for (auto until = std::chrono::steady_clock::now() + 120s; lists.load() < 64 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(lists.load(), 64) << "lists went on around the refusals";
  done.store(true);
  for (auto& t : listers) t.join();
  EXPECT_EQ(failed.load(), 0);
}

}  // namespace
}  // namespace vorn::e2e
