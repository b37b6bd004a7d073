// portune's container-management client against a peer of another make:
// python's grpcio, standing in front of the sandbox's stand-in and passing
// its calls on, behind a first address where nobody listens. It turns the
// config-map lists' answers of some namespaces into bytes that do not
// decode (a known field in another wire type, a string that is not UTF-8),
// and passes everything else as it came, long status messages among them.
// It stops as grpcio's servers do, and may start again on its address.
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
constexpr char kAllConfigMaps[] = "/apis/core.vorn.io/v1alpha2/clusters/edge-1/namespaces/configmaps";
constexpr char kRules[] = "/apis/core.vorn.io/v1alpha1/clusters/edge-1/namespaces/default/rules";
constexpr char kUndecodable[] =
    "grpc: failed to unmarshal the received message: proto: cannot parse invalid wire-format data";
constexpr char kNotUtf8[] = "grpc: failed to unmarshal the received message: string field contains invalid UTF-8";
constexpr char kListConfigMaps[] = "/vorn.io.api.core.v1alpha2.ConfigMaps/ListConfigMaps";

// argv: the stand-in's address, the list method whose answers get an item
// added at their end (field 1 of a list answer is its items), by the
// request's namespace: of wire type fixed32 in "default"; one whose data (a
// map of strings) holds a value that is not UTF-8 in "not-utf8"; one whose
// binary data holds it in "raw-bytes"; and the port to listen on (0: any).
constexpr char kForwarder[] = R"(
import signal, sys
from concurrent import futures
import grpc

signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGTERM])
target, mistyped, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
added = {b'default': b'\x0d\x00\x00\x00\x00',
         b'not-utf8': b'\x0a\x08\x1a\x06\x0a\x01k\x12\x01\xff',
         b'raw-bytes': b'\x0a\x08\x22\x06\x0a\x01k\x12\x01\xff'}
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
                for namespace, item in added.items():
                    if b'\x12' + bytes([len(namespace)]) + namespace in request:
                        answer += item
            return answer
        return grpc.unary_unary_rpc_method_handler(handle)

server = grpc.server(futures.ThreadPoolExecutor(max_workers=96), handlers=[Forward()],
                     options=limits + [('grpc.so_reuseport', 1)])
port = server.add_insecure_port('127.0.0.1:%d' % port)
server.start()
print('ready %d' % port, flush=True)
signal.sigwait([signal.SIGTERM])
server.stop(5).wait()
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

int CodeOf(const std::string& body) {
  auto parsed = k::ParseJson(body);
  return parsed.ok() && parsed->is_object() ? parsed->value("code", 0) : 0;
}

class QuarnClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() / ("vorn-quarn-client-e2e-" + std::to_string(::getpid())));
    sandbox_ = new SandboxRun(dir_->string(), "--no-portune --no-stewel");
    if (!sandbox_->Ready()) return;
    if (!StartForwarder(0)) return;
    const std::string forwarder = "127.0.0.1:" + std::to_string(forwarder_port_);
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

  // Starts the forwarder on `port` (0: any), noting the port it took.
  static bool StartForwarder(int port) {
    forwarder_ = new testsupport::Subprocess(
        {kPython, "-c", kForwarder, sandbox_->Env("QUARN_ADDRESS"), kMistyped, std::to_string(port)});
    if (!forwarder_->WaitFor("ready ", 60s)) return false;
    const std::string out = forwarder_->Stdout();
    forwarder_port_ = std::stoi(out.substr(out.find("ready ") + 6));
    return true;
  }

  static std::string Admin() { return sandbox_->Env("ADMIN_TOKEN"); }
  static std::string Url(const std::string& path) { return sandbox_->Env("REST_URL") + path; }

  static fs::path* dir_;
  static SandboxRun* sandbox_;
  static testsupport::Subprocess* forwarder_;
  static testsupport::Subprocess* portune_;
  static bool serving_;
  static int forwarder_port_;
};
fs::path* QuarnClientTest::dir_ = nullptr;
SandboxRun* QuarnClientTest::sandbox_ = nullptr;
testsupport::Subprocess* QuarnClientTest::forwarder_ = nullptr;
testsupport::Subprocess* QuarnClientTest::portune_ = nullptr;
bool QuarnClientTest::serving_ = false;
int QuarnClientTest::forwarder_port_ = 0;

grpc::Status GrpcListConfigMaps(grpc::GenericStub& stub, const std::string& token, const std::string& namespace_) {
  ::vorn::io::api::core::v1alpha2::configmap::ListConfigMapsRequest request;
  request.set_cluster("edge-1");
  request.set_namespace_(namespace_);
  grpc::ByteBuffer bytes;
  bool own = false;
  if (!grpc::SerializationTraits<decltype(request)>::Serialize(request, &bytes, &own).ok()) {
    return grpc::Status(grpc::StatusCode::INTERNAL, "cannot serialize the request");
  }
  grpc::ClientContext ctx;
  ctx.AddMetadata("authorization", "Bearer " + token);
  ctx.set_deadline(std::chrono::system_clock::now() + 60s);
  grpc::ByteBuffer reply;
  std::promise<grpc::Status> done;
  stub.UnaryCall(&ctx, kListConfigMaps, grpc::StubOptions(), &bytes, &reply,
                 [&](grpc::Status s) { done.set_value(std::move(s)); });
  return done.get_future().get();
}

// An answer that does not decode fails alike at both doors, whether the
// door passes the answer's bytes on or writes it out, and whether a field
// comes in another wire type or a string is not UTF-8 (bytes hold
// anything); the calls beside it are answered.
TEST_F(QuarnClientTest, AnAnswerThatDoesNotDecodeFailsAtBothDoors) {
  auto channel = grpc::CreateChannel(sandbox_->Env("GRPC_ADDRESS"), grpc::InsecureChannelCredentials());
  grpc::GenericStub stub(channel);
  const struct {
    std::string namespace_;
    std::string failure;  // "": answered
  } cases[] = {{"default", kUndecodable}, {"not-utf8", kNotUtf8}, {"raw-bytes", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.namespace_);
    const Answer rest =
        Rest("GET", Url("/apis/core.vorn.io/v1alpha2/clusters/edge-1/namespaces/" + c.namespace_ + "/configmaps"), Admin());
    const grpc::Status status = GrpcListConfigMaps(stub, Admin(), c.namespace_);
    if (c.failure.empty()) {
      EXPECT_EQ(rest.status, 200) << rest.body;
      EXPECT_TRUE(status.ok()) << status.error_message();
      continue;
    }
    EXPECT_EQ(rest.status, 500) << rest.body;
    const std::string message = MessageOf(rest.body);
    EXPECT_NE(message.find(c.failure), std::string::npos) << rest.body;
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL) << status.error_message();
    EXPECT_EQ(status.error_message(), message);
  }
  EXPECT_EQ(Rest("GET", Url(kAllConfigMaps), Admin()).status, 200);
}

// A request holding a string that is not UTF-8, sent as raw bytes by
// python's grpcio, is refused as a Go server refuses it; bytes that are
// UTF-8 in the same place are served.
TEST_F(QuarnClientTest, ARequestHoldingAStringThatIsNotUtf8IsRefused) {
  constexpr char kCaller[] = R"(
import sys
import grpc
address, method, token = sys.argv[1:4]
call = grpc.insecure_channel(address).unary_unary(method)
for namespace in (b'defa\xfflt', b'calls'):
    request = b'\x0a\x06edge-1\x12' + bytes([len(namespace)]) + namespace
    try:
        call(request, metadata=[('authorization', 'Bearer ' + token)], timeout=60)
        print('OK', flush=True)
    except grpc.RpcError as e:
        print('%s %s' % (e.code().name, e.details()), flush=True)
print('done', flush=True)
)";
  testsupport::Subprocess caller({kPython, "-c", kCaller, sandbox_->Env("GRPC_ADDRESS"), kListConfigMaps, Admin()});
  ASSERT_EQ(caller.Wait(60s), 0) << caller.Stderr();
  EXPECT_EQ(caller.Stdout(), "INTERNAL grpc: error unmarshalling request: string field contains invalid UTF-8\nOK\ndone\n");
}

// Strings that are not UTF-8, sent again and again by a caller with no token
// and answered by quarn, get each their refusal and leave no line of the
// protobuf library's in portune's log: not in its own form, and at most one
// a second in portune's.
TEST_F(QuarnClientTest, StringsThatAreNotUtf8DoNotFillTheLog) {
  constexpr int kCalls = 300;
  constexpr char kCaller[] = R"(
import sys
import grpc
address, method, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
call = grpc.insecure_channel(address).unary_unary(method)
seen = {}
for _ in range(count):
    try:
        call(b'\x0a\x06edge-1\x12\x07defa\xfflt', timeout=60)
        outcome = 'OK'
    except grpc.RpcError as e:
        outcome = '%s %s' % (e.code().name, e.details())
    seen[outcome] = seen.get(outcome, 0) + 1
for outcome, n in sorted(seen.items()):
    print('%d %s' % (n, outcome), flush=True)
)";
  const auto start = Clock::now();
  testsupport::Subprocess caller(
      {kPython, "-c", kCaller, sandbox_->Env("GRPC_ADDRESS"), kListConfigMaps, std::to_string(kCalls)});
  int refused = 0;
  for (int i = 0; i < kCalls / 3; ++i) {
    const Answer a = Rest("GET", Url("/apis/core.vorn.io/v1alpha2/clusters/edge-1/namespaces/not-utf8/configmaps"), Admin());
    if (a.status == 500 && MessageOf(a.body).find(kNotUtf8) != std::string::npos) ++refused;
  }
  EXPECT_EQ(refused, kCalls / 3);
  ASSERT_EQ(caller.Wait(120s), 0) << caller.Stderr();
  EXPECT_EQ(caller.Stdout(), std::to_string(kCalls) +
                                 " INTERNAL grpc: error unmarshalling request: string field contains invalid UTF-8\n");
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();

  const std::string log = portune_->Stderr();
  const size_t own_form = log.find("[libprotobuf");
  EXPECT_EQ(own_form, std::string::npos) << log.substr(own_form, log.find('\n', own_form) - own_form);
  int lines = 0;
  for (size_t at = 0; (at = log.find("contains invalid UTF-8 data", at)) != std::string::npos; ++at) ++lines;
  EXPECT_LE(lines, seconds + 2);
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

// quarn stopping as grpcio's servers do (a GOAWAY, the calls it has not
// begun ended CANCELLED) and starting again on its address, twice, while
// 64 callers of each door list: every call is answered or fails
// Unavailable; none reads as cancelled, since no caller left.
TEST_F(QuarnClientTest, AQuarnThatStopsAndStartsAgainCancelsNoCall) {
  auto channel = grpc::CreateChannel(sandbox_->Env("GRPC_ADDRESS"), grpc::InsecureChannelCredentials());
  grpc::GenericStub stub(channel);
  const std::string url = Url("/apis/core.vorn.io/v1alpha2/clusters/edge-1/namespaces/calls/configmaps");
  std::atomic<bool> done{false};
  std::atomic<int> answered{0}, unavailable{0}, failed{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 128; ++t) {
    callers.emplace_back([&, rest = t % 2 == 0] {
      while (!done.load()) {
        bool ok = false, down = false;
        std::string seen;
        if (rest) {
          const Answer a = Rest("GET", url, Admin());
          ok = a.status == 200;
          down = a.status == 503 && CodeOf(a.body) == 14;
          seen = std::to_string(a.status) + " " + a.body.substr(0, 300);
        } else {
          const grpc::Status st = GrpcListConfigMaps(stub, Admin(), "calls");
          ok = st.ok();
          down = st.error_code() == grpc::StatusCode::UNAVAILABLE;
          seen = std::to_string(st.error_code()) + " " + st.error_message().substr(0, 300);
        }
        if (ok) {
          answered.fetch_add(1);
        } else if (down) {
          unavailable.fetch_add(1);
          // Not there: a while before the next try.
          std::this_thread::sleep_for(10ms);
        } else {
          failed.fetch_add(1);
          ADD_FAILURE() << (rest ? "REST " : "gRPC ") << seen;
        }
      }
    });
  }
  const auto answered_more = [&](int than) {
    for (auto until = Clock::now() + 120s; Clock::now() < until; std::this_thread::sleep_for(10ms)) {
      if (answered.load() >= than) return true;
    }
    return false;
  };
  bool restarted = true;
  for (int round = 0; round < 2 && restarted; ++round) {
    EXPECT_TRUE(answered_more(answered.load() + 300)) << round;
    forwarder_->Signal(SIGTERM);
    EXPECT_EQ(forwarder_->Wait(60s), 0) << forwarder_->Stderr();
    delete forwarder_;
    forwarder_ = nullptr;
    restarted = StartForwarder(forwarder_port_);
    EXPECT_TRUE(restarted) << round;
  }
  EXPECT_TRUE(answered_more(answered.load() + 300));
  done.store(true);
  for (auto& c : callers) c.join();
  EXPECT_EQ(failed.load(), 0) << answered.load() << " answered, " << unavailable.load() << " unavailable";
}

}  // namespace
}  // namespace vorn::e2e
