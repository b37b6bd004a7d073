// How the doors of the real portune take calls, on the sandbox: form posts
// and the method override at the REST door; answers with trailers on a
// kept-alive connection; a caller who leaves cancels
// its call and the container-management call it waits on, at both doors;
// the gRPC door's bound on the calls it runs and queues. The stand-in holds
// the container-management calls it is told to (its control endpoint), and
// journals a held call its caller cancelled.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <sched.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "absl/strings/numbers.h"
#include "core/v1alpha2/nodegroup/nodegroup.pb.h"
#include "pkg/kubeclient/client/http_client.h"
#include "pkg/kubeclient/machinery/json.h"
#include "test/e2e/sandbox/sandbox_run.h"
#include "test/support/subprocess.h"

namespace vorn::e2e {
namespace {

namespace fs = std::filesystem;
namespace k = kubeclient;
namespace nodegroup = ::vorn::io::api::core::v1alpha2::nodegroup;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;
using ::testing::Not;

// Compared as the Content-Type of the POST and PATCH cases. The door treats a POST as a form only
// under this type; the same bytes sent as application/json are answered 501 on a GET-only path.
constexpr char kForm[] = "application/x-www-form-urlencoded";
constexpr char kJoinHelp[] = "/apis/batch.vorn.io/v1alpha2/edgeunits/e1/batch-nodes/node7/join-help";
constexpr char kNodeGroups[] = "/apis/core.vorn.io/v1alpha2/clusters/edge-1/nodegroups";
// The container-management method behind the node-group list.
constexpr char kHeldMethod[] = "Apiextensions/ListCustomResources";
// The full method path, leading slash included, because the generic stub puts it on the wire as
// given instead of taking it from generated code.
constexpr char kListNodeGroups[] = "/vorn.io.api.core.v1alpha2.NodeGroups/ListNodeGroups";
// A container-management call whose caller left, as the handler reports it.
constexpr char kCanceled[] = "rpc error: code = Canceled desc = context canceled";

// A status of 0 means that no HTTP answer came back at all, so it never equals a status the door
// sent.
struct Answer {
  int status = 0;
  std::string body;
};

// Builds a new client for each call, so calls made through it share no client state. Failing to
// create the client and failing to get an answer both give the empty Answer, status 0; an HTTP
// error such as 400 or 503 comes back with its own status and body.
Answer Call(const std::string& method, const std::string& url, const std::string& token, const std::string& body = "",
            const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  k::Config config;
  config.host = url;
  auto client = k::HttpClient::Create(config);
  if (!client.ok()) return {};
  k::HttpRequest req;
  req.method = method;
  req.url = url;
  if (!token.empty()) req.headers.emplace_back("Authorization", "Bearer " + token);
  for (const auto& h : headers) req.headers.push_back(h);
  // A GET carries a body only when one is given, while the other methods have theirs set even when
  // it is empty.
  if (!body.empty() || method != "GET") req.body = body;
  req.timeout = 60s;
  auto resp = (*client)->Do(k::Context::Background(), req);
  if (!resp.ok()) return {};
  return {resp->status, resp->body};
}

// Counts the CPUs this process may run on, not those of the machine. A child process inherits this
// mask, so the number also fits the portune started from here, whose call bound the last test
// derives from it.
int Cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
  return 1;
}

// A line of /proc/<pid>/status, as its number ("VmRSS" in kB, "Threads").
int64_t ProcStatus(pid_t pid, const std::string& key) {
  // Returns -1 if the process is gone or the key is missing. The colon in the prefix test keeps a
  // key from matching a longer one that starts the same way.
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(key + ":")) continue;
    std::string digits;
    // Keeps the digits of the whole line and drops the rest: "VmRSS:   20480 kB" gives 20480. This
    // works for keys that have no digits in their own name.
    for (char c : line) {
      if (c >= '0' && c <= '9') digits.push_back(c);
    }
    int64_t n = 0;
    if (absl::SimpleAtoi(digits, &n)) return n;
  }
  return -1;
}

class DoorsCallsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the directory name keeps runs going on at the same time apart.
    dir_ = new fs::path(fs::temp_directory_path() / ("vorn-doors-calls-e2e-" + std::to_string(::getpid())));
    // portune is started here, so that its process is known.
    sandbox_ = new SandboxRun(dir_->string(), "--no-portune --no-stewel");
    // Leaves portune_ null and serving_ false. SetUp checks the sandbox first and stops there, so
    // it doesn't reach the assertion that reads portune_.
    if (!sandbox_->Ready()) return;
    portune_ = new testsupport::Subprocess({testsupport::BuildPath("cmd/portune/portune"), "--config-file",
                                            (*dir_ / "portune.yaml").string()});
    // Serving once the permission table is loaded (503 before).
    const std::string consts = Url("/apis/system.vorn.io/v1alpha1/consts");
    for (auto until = Clock::now() + 90s; Clock::now() < until; std::this_thread::sleep_for(200ms)) {
      const int status = Call("GET", consts, Admin()).status;
      // Status 0 (nothing answers yet) and 503 keep the loop polling, for up to 90 seconds. Any
      // other status, even an error, counts as serving.
      if (status != 0 && status != 503) {
        serving_ = true;
        break;
      }
    }
  }
  static void TearDownTestSuite() {
    // Portune goes before the sandbox it depends on, and the directory last, since it holds the
    // configuration portune was started with.
    delete portune_;
    delete sandbox_;
    fs::remove_all(*dir_);
    delete dir_;
  }
  void SetUp() override {
    ASSERT_TRUE(sandbox_->Ready()) << sandbox_->Output();
    ASSERT_TRUE(serving_) << portune_->Stdout() << portune_->Stderr();
  }
  // Runs after a failed assertion too, so calls held by one test don't stay held into the next.
  void TearDown() override { Control("DELETE", "/holds"); }

  static std::string Admin() { return sandbox_->Env("ADMIN_TOKEN"); }
  static std::string Url(const std::string& path) { return sandbox_->Env("REST_URL") + path; }
  static Answer Control(const std::string& method, const std::string& path, const std::string& body = "") {
    return Call(method, sandbox_->Env("QUARN_CONTROL_URL") + path, "", body);
  }
  // Lists only the journalled calls of kHeldMethod. An answer that can't be parsed gives an empty
  // array, so callers that loop over it simply find nothing.
  static k::Json Journal() {
    auto parsed = k::ParseJson(Control("GET", std::string("/calls?method=") + kHeldMethod).body);
    return parsed.ok() ? *parsed : k::Json::array();
  }
  static int Held() {
    auto parsed = k::ParseJson(Control("GET", "/holds").body);
    return parsed.ok() ? parsed->value("held", 0) : 0;
  }
  static bool WaitHeld(int n) {
    for (auto until = Clock::now() + 20s; Clock::now() < until; std::this_thread::sleep_for(20ms)) {
      if (Held() >= n) return true;
    }
    return false;
  }
  // How long after `left` the stand-in journals a held call cancelled
  // (code 1), or none within five seconds.
  static std::optional<Clock::duration> CancelledAfter(Clock::time_point left) {
    while (Clock::now() < left + 5s) {
      for (const auto& call : Journal()) {
        if (call.value("code", 0) == 1 && call.contains("heldMs")) return Clock::now() - left;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }
  // How many times portune's error log holds `text`.
  static int LogCount(const std::string& text) {
    const std::string log = portune_->Stderr();
    int n = 0;
    // The search resumes after the end of each match, so overlapping matches count once.
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
    return n;
  }
  // Whether the error log comes to hold `text` more than `before` times
  // within ten seconds.
  static bool LogGains(const std::string& text, int before) {
    // The log only grows during the suite, so the caller takes `before` with LogCount ahead of the
    // action. Looking for the text alone would also find lines left by earlier tests.
    for (auto until = Clock::now() + 10s; Clock::now() < until; std::this_thread::sleep_for(50ms)) {
      if (LogCount(text) > before) return true;
    }
    return false;
  }
  static void Hold() {
    Control("DELETE", "/calls");
    ASSERT_EQ(Control("POST", "/holds", std::string(R"({"method":")") + kHeldMethod + R"(","count":-1})").status, 200);
  }

  static std::shared_ptr<grpc::Channel> Channel() {
    return grpc::CreateChannel(sandbox_->Env("GRPC_ADDRESS"), grpc::InsecureChannelCredentials());
  }
  // Serializes the message by hand, because the generic stub sends raw byte buffers and knows no
  // message types.
  static grpc::ByteBuffer ListNodeGroupsRequest() {
    nodegroup::ListNodeGroupRequest request;
    request.set_cluster("edge-1");
    grpc::ByteBuffer bytes;
    bool own = false;
    grpc::SerializationTraits<nodegroup::ListNodeGroupRequest>::Serialize(request, &bytes, &own);
    return bytes;
  }

  static fs::path* dir_;
  static SandboxRun* sandbox_;
  static testsupport::Subprocess* portune_;
  static bool serving_;
};
fs::path* DoorsCallsTest::dir_ = nullptr;
SandboxRun* DoorsCallsTest::sandbox_ = nullptr;
testsupport::Subprocess* DoorsCallsTest::portune_ = nullptr;
bool DoorsCallsTest::serving_ = false;

TEST_F(DoorsCallsTest, FormPostsAndTheMethodOverride) {
  // The two GET answers are the yardstick for the form cases: the table keeps pointers to them and
  // expects equal status and body. The status need not be 200, but it must not be 501, or the case
  // that expects 501 for a non-form POST would prove nothing.
  const Answer get = Call("GET", Url(kJoinHelp), Admin());
  ASSERT_NE(get.status, 0);
  ASSERT_NE(get.status, 501) << get.body;
  const Answer get_bad_field = Call("GET", Url(std::string(kJoinHelp) + "?workspaceId=abc"), Admin());
  ASSERT_EQ(get_bad_field.status, 400) << get_bad_field.body;

  const std::vector<std::pair<std::string, std::string>> form = {{"Content-Type", kForm}};
  // A row is checked by status, and then by whichever of same_as and body_has it sets. The plain
  // override row sets neither, so only its 200 counts.
  const struct {
    std::string name, method, path, body;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string body_has;  // "" : the same body as `same_as`
    const Answer* same_as;
  } cases[] = {
      {"served by the GET route", "POST", kJoinHelp, "a=b", form, get.status, "", &get},
      {"its fields read as query parameters", "POST", kJoinHelp, "workspaceId=abc", form, 400, "", &get_bad_field},
      {"a form that does not parse", "POST", kJoinHelp, "a=%zz", form, 400, R"(invalid URL escape \"%zz\")", nullptr},
      {"not a form: the method counts", "POST", kJoinHelp, "a=b", {{"Content-Type", "application/json"}}, 501,
       "Method Not Allowed", nullptr},
      {"the override names the method", "POST", "/apis/core.vorn.io/v1alpha2/workspaces", "",
       {{"Content-Type", kForm}, {"X-HTTP-Method-Override", "get"}}, 200, "", nullptr},
      {"the override's form must parse", "POST", "/apis/core.vorn.io/v1alpha2/workspaces", "a=%zz",
       {{"Content-Type", kForm}, {"X-HTTP-Method-Override", "GET"}}, 400, "invalid URL escape", nullptr},
      {"a PATCH route reads a form body", "PATCH", "/apis/core.vorn.io/v1alpha2/clusters/edge-1/nodes/nowhere/cordon",
       "workspaceId=abc", form, 400, "workspaceId", nullptr},
      {"a PATCH form body comes before the query", "PATCH",
       "/apis/core.vorn.io/v1alpha2/clusters/edge-1/nodes/nowhere/cordon?workspaceId=2", "workspaceId=1", form, 400,
       "too many values", nullptr},
      {"a path only a POST route serves", "POST",
       "/apis/core.vorn.io/v1alpha2/clusters/edge-1/namespaces/default/deployments/d1:pause", "a=b", form, 404,
       R"(\"d1\" not found)", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer got = Call(c.method, Url(c.path), Admin(), c.body, c.headers);
    EXPECT_EQ(got.status, c.status) << got.body;
    if (c.same_as != nullptr) {
      EXPECT_EQ(got.body, c.same_as->body);
    }
    if (!c.body_has.empty()) {
      EXPECT_THAT(got.body, HasSubstr(c.body_has));
    }
  }

  // Under the override a form post to the node-group collection lists (its
  // fields as the list's query), where without it the POST route creates.
  Control("DELETE", "/calls");
  // The journal is emptied just before this call, so finding "from-the-form" there shows that the
  // form's name field travelled through the list route to the container-management call.
  const Answer listed = Call("POST", Url(kNodeGroups), Admin(), "name=from-the-form",
                             {{"Content-Type", kForm}, {"X-HTTP-Method-Override", "GET"}});
  EXPECT_EQ(listed.status, 200) << listed.body;
  EXPECT_THAT(Journal().dump(), HasSubstr("from-the-form"));
  // The same body without the override header reaches the create route, which answers 400.
  const Answer created = Call("POST", Url(kNodeGroups), Admin(), "name=from-the-form", form);
  EXPECT_EQ(created.status, 400) << created.body;
}

// A caller that accepts trailers gets chunked answers and keeps its
// connection: calls handed to a worker and calls answered from caches, one
// after another on one socket.
TEST_F(DoorsCallsTest, AnswersWithTrailersKeepTheConnection) {
  namespace http = boost::beast::http;
  boost::asio::io_context ioc;
  boost::beast::tcp_stream stream(ioc);
  stream.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(sandbox_->Port("REST_URL"))});
  // Lives outside the loop together with the stream, since a read may leave bytes in it that
  // belong to the next answer.
  boost::beast::flat_buffer buffer;
  for (const std::string& path : {std::string(kNodeGroups), std::string("/apis/system.vorn.io/v1alpha1/consts"),
                                 std::string(kNodeGroups) + "?name=x"}) {
    SCOPED_TRACE(path);
    http::request<http::empty_body> req(http::verb::get, path, 11);
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::authorization, "Bearer " + Admin());
    // Tells the door that this caller accepts trailers; the chunked answer expected below depends
    // on it.
    req.set(http::field::te, "trailers");
    boost::beast::error_code ec;
    http::write(stream, req, ec);
    // From the second path on, this write and the read below also test the connection itself: had
    // the door closed it after the previous answer, one of them would fail.
    ASSERT_FALSE(ec) << ec.message();
    // A parser takes in a single message, so each answer needs its own.
    http::response_parser<http::string_body> parser;
    stream.expires_after(30s);
    http::read(stream, buffer, parser, ec);
    ASSERT_FALSE(ec) << ec.message();
    const auto& res = parser.get();
    EXPECT_EQ(res.result_int(), 200) << res.body();
    EXPECT_TRUE(res.chunked());
    EXPECT_TRUE(res.keep_alive()) << res.base();
  }
}

TEST_F(DoorsCallsTest, ARestClientThatLeavesCancelsItsContainerManagementCall) {
  Hold();
  // Taken before the request goes out, so that only a line logged because of this call can raise
  // the count.
  const int canceled_before = LogCount(kCanceled);
  // Declared outside the block because leaving the block is the event under test: the socket's
  // destructor closes the connection without having read an answer.
  Clock::time_point left;
  {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::socket socket(ioc);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"),
                    static_cast<unsigned short>(sandbox_->Port("REST_URL"))});
    // Written by hand on a bare socket, so that the test alone decides when the connection ends.
    const std::string request = std::string("GET ") + kNodeGroups + "?name=x HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                "Authorization: Bearer " + Admin() + "\r\n\r\n";
    boost::asio::write(socket, boost::asio::buffer(request));
    ASSERT_TRUE(WaitHeld(1));
    left = Clock::now();
  }
  auto after = CancelledAfter(left);
  ASSERT_TRUE(after.has_value()) << Journal().dump();
  // CancelledAfter waits up to five seconds but only one is allowed here, so a late cancellation
  // shows up as a measured time and a missing one as no value.
  EXPECT_LT(*after, 1s);
  // The cancelled container-management call reads as the peers' clients
  // write it, not in the RPC library's words.
  EXPECT_TRUE(LogGains(kCanceled, canceled_before)) << portune_->Stderr();
  // Looks through the whole log since portune started, not just the lines of this test.
  EXPECT_THAT(portune_->Stderr(), Not(HasSubstr("desc = CANCELLED")));
  // The worker is free: the door answers at once.
  Control("DELETE", "/holds");
  EXPECT_EQ(Call("GET", Url("/apis/system.vorn.io/v1alpha1/consts"), Admin()).status, 200);
}

TEST_F(DoorsCallsTest, ACancelledGrpcCallCancelsItsContainerManagementCall) {
  Hold();
  const int canceled_before = LogCount(kCanceled);
  grpc::GenericStub stub(Channel());
  grpc::CompletionQueue cq;
  grpc::ClientContext ctx;
  ctx.AddMetadata("authorization", "Bearer " + Admin());
  auto call = stub.PrepareUnaryCall(&ctx, kListNodeGroups, ListNodeGroupsRequest(), &cq);
  call->StartCall();
  grpc::ByteBuffer response;
  grpc::Status status;
  // Response and status are filled in when the call ends, so both must outlive it. The null tag is
  // enough because this queue carries a single event.
  call->Finish(&response, &status, nullptr);
  // The queue is read from the start: that is what moves the call along.
  auto finished = std::async(std::launch::async, [&cq] {
    void* tag = nullptr;
    bool ok = false;
    return cq.Next(&tag, &ok);
  });
  ASSERT_TRUE(WaitHeld(1));
  const Clock::time_point left = Clock::now();
  ctx.TryCancel();
  // Getting the future waits for the reading thread to take the event; only after that may status
  // be read here.
  ASSERT_TRUE(finished.get());
  // This is the status the client sees for its own cancel. That the door passed the cancel on is
  // shown by the journal and log checks that follow.
  EXPECT_EQ(status.error_code(), grpc::StatusCode::CANCELLED);
  auto after = CancelledAfter(left);
  ASSERT_TRUE(after.has_value()) << Journal().dump();
  EXPECT_LT(*after, 1s);
  EXPECT_TRUE(LogGains(kCanceled, canceled_before)) << portune_->Stderr();
  EXPECT_THAT(portune_->Stderr(), Not(HasSubstr("desc = CANCELLED")));
  cq.Shutdown();
}

// With the container-management calls held, 2,000 calls at once: the door
// runs and queues up to its bound and refuses the rest at once with
// UNAVAILABLE; once the stand-in answers, every call it took is answered.
TEST_F(DoorsCallsTest, TheGrpcDoorRefusesCallsBeyondItsBound) {
  constexpr int kCalls = 2000;
  // With 8 usable cores the bound is 1024 + 16 * 8 = 1152, so at least 2000 - 1152 = 848 calls
  // must be refused.
  const int bound = 1024 + 16 * Cores();
  Hold();
  const int64_t threads_before = ProcStatus(portune_->pid(), "Threads");
  const int64_t rss_before = ProcStatus(portune_->pid(), "VmRSS");
  // Over many connections, each within the streams a connection may open.
  constexpr int kConnections = 40;
  std::vector<std::unique_ptr<grpc::GenericStub>> stubs;
  for (int i = 0; i < kConnections; ++i) {
    grpc::ChannelArguments args;
    // Channels to the same address can otherwise share one connection through the global
    // subchannel pool. The local pool, along with an argument that differs per channel, gives each
    // its own.
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    args.SetInt("vorn.test.connection", i);
    stubs.push_back(std::make_unique<grpc::GenericStub>(
        grpc::CreateCustomChannel(sandbox_->Env("GRPC_ADDRESS"), grpc::InsecureChannelCredentials(), args)));
  }
  grpc::CompletionQueue cq;
  // Holds all that gRPC writes to until the call completes. Its address is also the completion
  // tag, so each one sits on the heap, where a growing vector doesn't move it.
  struct Pending {
    grpc::ClientContext ctx;
    grpc::ByteBuffer response;
    grpc::Status status;
    std::unique_ptr<grpc::GenericClientAsyncResponseReader> call;
  };
  std::vector<std::unique_ptr<Pending>> calls;
  const grpc::ByteBuffer request = ListNodeGroupsRequest();
  for (int i = 0; i < kCalls; ++i) {
    auto p = std::make_unique<Pending>();
    p->ctx.AddMetadata("authorization", "Bearer " + Admin());
    // Longer than the 10 and 60 seconds of reading below together, so a held call isn't ended by
    // its own deadline while the test is still counting.
    p->ctx.set_deadline(std::chrono::system_clock::now() + 120s);
    p->call = stubs[i % kConnections]->PrepareUnaryCall(&p->ctx, kListNodeGroups, request, &cq);
    p->call->StartCall();
    p->call->Finish(&p->response, &p->status, p.get());
    calls.push_back(std::move(p));
  }
  // The refused calls come back while the others wait.
  int unavailable = 0, ok_calls = 0, other = 0, done = 0;
  std::string other_text;
  // Takes completions until the given time or until all calls are done, adding to the same
  // counters each time it is used. AsyncNext wants a system-clock deadline, so the time left on
  // the steady clock is converted anew for each event.
  auto take = [&](Clock::time_point until) {
    void* tag = nullptr;
    bool ok = false;
    while (done < kCalls && cq.AsyncNext(&tag, &ok, std::chrono::system_clock::now() +
                                                        std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                            until - Clock::now())) == grpc::CompletionQueue::GOT_EVENT) {
      ++done;
      const grpc::Status& st = static_cast<Pending*>(tag)->status;
      if (st.ok()) {
        ++ok_calls;
      } else if (st.error_code() == grpc::StatusCode::UNAVAILABLE) {
        ++unavailable;
      } else {
        ++other;
        other_text = st.error_message();
      }
    }
  };
  // Held calls don't complete, so this normally lasts the full 10 seconds and collects just the
  // refusals.
  take(Clock::now() + 10s);
  const int held = Held();
  const int64_t threads_held = ProcStatus(portune_->pid(), "Threads");
  const int64_t rss_held = ProcStatus(portune_->pid(), "VmRSS");
  // Thread and memory figures are printed for the reader and not asserted. VmRSS is in kB, hence
  // the division by 1024.
  std::cout << "grpc door under " << kCalls << " held calls: " << unavailable << " refused, " << held
            << " held at the stand-in; portune threads " << threads_before << " -> " << threads_held << ", RSS "
            << rss_before / 1024 << " MB -> " << rss_held / 1024 << " MB" << std::endl;
  EXPECT_GE(unavailable, kCalls - bound);
  // No call can succeed while its container-management call is held, so a success here would mean
  // the hold did not work.
  EXPECT_EQ(ok_calls, 0);
  EXPECT_LE(held, bound);

  Control("DELETE", "/holds");
  // Goes on with the counters of the first round, so the totals below cover both.
  take(Clock::now() + 60s);
  EXPECT_EQ(done, kCalls);
  // Ensures that no accepted call was lost to another status, such as an expired deadline; the
  // last such message is printed if one was.
  EXPECT_EQ(other, 0) << other_text;
  EXPECT_EQ(ok_calls + unavailable, kCalls);
  cq.Shutdown();
  void* tag = nullptr;
  bool ok = false;
  // After Shutdown, Next returns false once the queue is empty. gRPC requires a queue to be
  // drained like this before it is destroyed.
  while (cq.Next(&tag, &ok)) {
  }
}

}  // namespace
}  // namespace vorn::e2e
