#include "pkg/utils/grpc/http2_transport.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <google/protobuf/wrappers.pb.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/support/byte_buffer.h>
#include <gtest/gtest.h>

#include "pkg/utils/grpc/grpc_wire.h"
#include "pkg/utils/grpc/http2_target.h"
#include "test/support/bounded_wait.h"
#include "test/support/silent_peer.h"
#include "tools/tsan_locks/reactor_order.h"

namespace vorn::utils::grpc {
namespace {

using google::protobuf::StringValue;

std::string Text(const ::grpc::ByteBuffer& buffer) {
  std::vector<::grpc::Slice> slices;
  (void)buffer.Dump(&slices);
  std::string out;
  for (const auto& s : slices) out.append(reinterpret_cast<const char*>(s.begin()), s.size());
  return out;
}

::grpc::ByteBuffer Buffer(const std::string& bytes) {
  ::grpc::Slice slice(bytes);
  return ::grpc::ByteBuffer(&slice, 1);
}

// A gRPC server of the RPC library that serves every method by its name:
// "Echo" answers the request's value, "Metadata" the caller's
// "authorization", "Big" a value of the size the request asks, "Fail" an
// error with the request's value as its message, "Hold" nothing until the
// caller goes away.
class PeerServer {
 public:
  // `port` 0: any free one.
  explicit PeerServer(int max_connection_age_ms = 0, int port = 0) {
    ::grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:" + std::to_string(port), ::grpc::InsecureServerCredentials(), &port_);
    if (max_connection_age_ms > 0) {
      builder.AddChannelArgument(GRPC_ARG_MAX_CONNECTION_AGE_MS, max_connection_age_ms);
      builder.AddChannelArgument(GRPC_ARG_MAX_CONNECTION_AGE_GRACE_MS, 10000);
    }
    builder.RegisterCallbackGenericService(&service_);
    server_ = builder.BuildAndStart();
  }
  ~PeerServer() {
    server_->Shutdown(std::chrono::system_clock::now());
    server_.reset();
    // Done reactors go only now: the library may still touch a reactor's own
    // lock after its OnDone, ordered by atomics of its own.
    std::lock_guard l(mu_);
    done_.clear();
  }

  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  int Port() const { return port_; }
  std::set<std::string> Peers() {
    std::lock_guard l(mu_);
    return peers_;
  }
  int Held() const { return held_.load(); }
  int Cancelled() const { return cancelled_.load(); }

 private:
  class Reactor : public ::grpc::ServerGenericBidiReactor {
   public:
    Reactor(PeerServer* server, ::grpc::GenericCallbackServerContext* ctx) : server_(server), ctx_(ctx) {
      {
        std::lock_guard l(server_->mu_);
        server_->peers_.insert(ctx->peer());
      }
      tsan::ReactorRelease(this);
      StartRead(&in_);
    }
    void OnReadDone(bool ok) override {
      tsan::Reaction reaction(this);
      if (!ok) return FinishOnce(::grpc::Status(::grpc::StatusCode::INTERNAL, "no request"));
      StringValue req;
      const std::string bytes = Text(in_);
      req.ParseFromString(bytes);
      const std::string method = ctx_->method().substr(ctx_->method().rfind('/') + 1);
      StringValue answer;
      if (method == "Echo") {
        answer.set_value(req.value());
      } else if (method == "Metadata") {
        auto found = ctx_->client_metadata().find("authorization");
        if (found != ctx_->client_metadata().end()) answer.set_value(std::string(found->second.data(), found->second.size()));
      } else if (method == "Big") {
        answer.set_value(std::string(std::stoul(req.value()), 'x'));
      } else if (method == "Fail") {
        return FinishOnce(::grpc::Status(::grpc::StatusCode::FAILED_PRECONDITION, req.value()));
      } else if (method == "Hold") {
        server_->held_.fetch_add(1);
        return;  // OnCancel finishes it
      } else {
        return FinishOnce(::grpc::Status(::grpc::StatusCode::UNIMPLEMENTED, ""));
      }
      std::lock_guard l(mu_);
      if (finished_) return;
      finished_ = true;
      out_ = Buffer(answer.SerializeAsString());
      tsan::ReactorRelease(this);
      StartWriteAndFinish(&out_, ::grpc::WriteOptions(), ::grpc::Status::OK);
    }
    void OnCancel() override {
      tsan::Reaction reaction(this);
      if (ctx_->method().ends_with("/Hold")) server_->cancelled_.fetch_add(1);
      FinishOnce(::grpc::Status::CANCELLED);
    }
    void FinishOnce(const ::grpc::Status& status) {
      std::lock_guard l(mu_);
      if (finished_) return;
      finished_ = true;
      tsan::ReactorRelease(this);
      Finish(status);
    }
    void OnDone() override {
      tsan::ReactorAcquire(this);
      std::lock_guard l(server_->mu_);
      server_->done_.emplace_back(this);
    }

   private:
    PeerServer* server_;
    ::grpc::GenericCallbackServerContext* ctx_;
    ::grpc::ByteBuffer in_;
    ::grpc::ByteBuffer out_;
    std::mutex mu_;
    bool finished_ = false;
  };

  class Service : public ::grpc::CallbackGenericService {
   public:
    explicit Service(PeerServer* server) : server_(server) {}
    ::grpc::ServerGenericBidiReactor* CreateReactor(::grpc::GenericCallbackServerContext* ctx) override {
      return new Reactor(server_, ctx);
    }

   private:
    PeerServer* server_;
  };

  int port_ = 0;
  Service service_{this};
  std::unique_ptr<::grpc::Server> server_;
  std::mutex mu_;
  std::set<std::string> peers_;
  std::vector<std::unique_ptr<Reactor>> done_;  // kept until the server is gone
  std::atomic<int> held_{0};
  std::atomic<int> cancelled_{0};
};

struct Answer {
  absl::Status status;
  std::string value;
};

// A call given no `call` of the test's own ends within the bound. One the
// transport holds past every deadline cannot be let go of: the test binary
// ends.
Answer Call(UnaryTransport& transport, const std::string& method, const std::string& value,
            ClientCall* call = nullptr) {
  ClientCall own;
  own.set_deadline(std::chrono::system_clock::now() + testsupport::WaitBound());
  StringValue req;
  req.set_value(value);
  StringValue resp;
  absl::Status st;
  testsupport::EndWithin("a call of " + method, [&] {
    st = transport.Call("/test.Peer/" + method, call != nullptr ? *call : own, req, &resp);
  }, 2 * testsupport::kWaitBound);
  return {st, resp.value()};
}

// A call of "Hold" on a thread of its own, until the thread's stop (which
// its end asks for, however the test leaves) ends it, or the bound passes.
std::jthread HoldUntilReleased(UnaryTransport& transport) {
  return std::jthread([&transport](const std::stop_token& release) {
    ClientCall hold;
    hold.set_cancel(release);
    hold.set_deadline(std::chrono::system_clock::now() + testsupport::WaitBound());
    EXPECT_EQ(Call(transport, "Hold", "", &hold).status, absl::CancelledError("context canceled"));
  });
}

std::shared_ptr<UnaryTransport> Dial(const std::string& target, Http2TransportOptions options = {}) {
  auto transport = NewHttp2Transport(target, options);
  EXPECT_TRUE(transport.ok()) << transport.status();
  return transport.ok() ? *transport : nullptr;
}

TEST(Http2Transport, AnswersAndStatusesComeBackAsThePeerSentThem) {
  PeerServer server;
  auto transport = Dial(server.Address());
  ASSERT_TRUE(transport);

  const std::string large(3 * 1024 * 1024 + 7, 'q');  // many frames, past every default window
  EXPECT_EQ(Call(*transport, "Echo", "hello").value, "hello");
  EXPECT_EQ(Call(*transport, "Echo", large).value, large);
  EXPECT_EQ(Call(*transport, "Echo", "").status, absl::OkStatus());
  EXPECT_EQ(Call(*transport, "Big", std::to_string(2 * 1024 * 1024)).value.size(), 2u * 1024 * 1024);

  const std::string message = "cluster \"a b\" is 100% gone: ünïcode\nline two";
  EXPECT_EQ(Call(*transport, "Fail", message).status, absl::FailedPreconditionError(message));
  EXPECT_EQ(Call(*transport, "Nothing", "x").status.code(), absl::StatusCode::kUnimplemented);

  ClientCall with_metadata;
  with_metadata.AddMetadata("authorization", "Bearer abc");
  EXPECT_EQ(Call(*transport, "Metadata", "", &with_metadata).value, "Bearer abc");
  EXPECT_EQ(Call(*transport, "Metadata", "").value, "");

  // An answer past the limit ends its own call only.
  const Answer too_big = Call(*transport, "Big", std::to_string(4 * 1024 * 1024 + 1));
  // The message is the value and its five bytes of tag and length.
  EXPECT_EQ(too_big.status,
            absl::ResourceExhaustedError("grpc: received message larger than max (4194310 vs. 4194304)"));
  EXPECT_EQ(Call(*transport, "Echo", "after").value, "after");

  EXPECT_EQ(server.Peers().size(), 1u) << "sequential calls opened more than one connection";
}

// Overlapping calls each take a connection of their own, up to the limit,
// and share past it; a connection left idle carries the next call.
TEST(Http2Transport, OverlappingCallsTakeConnectionsUpToTheLimitThenShare) {
  PeerServer server;
  auto transport = Dial(server.Address(), {.max_connections = 3});
  ASSERT_TRUE(transport);
  std::vector<std::jthread> holders;
  for (int i = 0; i < 3; ++i) {
    holders.push_back(HoldUntilReleased(*transport));
    // One at a time: each finds the others' connections busy.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return server.Held() >= i + 1; })) << i;
    EXPECT_EQ(server.Peers().size(), static_cast<size_t>(i + 1));
  }
  // Past the limit, beside three held calls.
  EXPECT_EQ(Call(*transport, "Echo", "shared").value, "shared");
  holders.push_back(HoldUntilReleased(*transport));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return server.Held() >= 4; }));
  EXPECT_EQ(server.Peers().size(), 3u);
  holders.clear();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Call(*transport, "Echo", "again").value, "again");
  EXPECT_EQ(server.Peers().size(), 3u);
}

// A peer that restarted closed every idle connection; the next call finds
// each of them gone, unsent, and goes on over a new one.
TEST(Http2Transport, ACallAfterThePeerRestartedGoesOnOverANewConnection) {
  auto server = std::make_unique<PeerServer>();
  const int port = server->Port();
  constexpr int kConnections = 6;
  auto transport = Dial(server->Address(), {.max_connections = kConnections});
  ASSERT_TRUE(transport);
  {
    std::vector<std::jthread> holders;
    for (int i = 0; i < kConnections; ++i) {
      holders.push_back(HoldUntilReleased(*transport));
      ASSERT_TRUE(testsupport::WaitUntil([&] { return server->Held() >= i + 1; })) << i;
    }
    ASSERT_EQ(server->Peers().size(), static_cast<size_t>(kConnections));
    holders.clear();
  }
  server.reset();
  server = std::make_unique<PeerServer>(0, port);
  ASSERT_EQ(server->Port(), port);
  EXPECT_EQ(Call(*transport, "Echo", "back").value, "back");
  EXPECT_EQ(server->Peers().size(), 1u);
}

// Many threads share one connection; whichever reads the socket, each gets
// its own answer, including while one call waits without end.
TEST(Http2Transport, ConcurrentCallsShareOneConnectionAndEachGetsItsOwnAnswer) {
  PeerServer server;
  auto transport = Dial(server.Address(), {.max_connections = 1});
  ASSERT_TRUE(transport);
  std::jthread holder = HoldUntilReleased(*transport);
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 24; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 150; ++i) {
        const std::string value = std::to_string(t) + ":" + std::to_string(i) + std::string(i * 37 % 5000, 'v');
        const Answer a = Call(*transport, i % 10 == 0 ? "Big" : "Echo", i % 10 == 0 ? "70000" : value);
        const bool right = a.status.ok() && (i % 10 == 0 ? a.value.size() == 70000 : a.value == value);
        // Past the first wrong one, each call could wait the whole bound.
        if (!right) {
          wrong.fetch_add(1);
          break;
        }
      }
    });
  }
  for (auto& c : callers) c.join();
  holder.request_stop();
  holder.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(server.Peers().size(), 1u);
}

// The call ends by its deadline or when its caller leaves, whichever comes
// first; the peer hears of it, and the connection carries the next call.
TEST(Http2Transport, ACallEndsByItsDeadlineOrWhenItsCallerLeaves) {
  PeerServer server;
  auto transport = Dial(server.Address());
  ASSERT_TRUE(transport);

  ClientCall timed;
  timed.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(200));
  EXPECT_EQ(Call(*transport, "Hold", "", &timed).status, absl::DeadlineExceededError("context deadline exceeded"));

  std::stop_source leave;
  ClientCall left;
  left.set_cancel(leave.get_token());
  left.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
  std::thread door([&] {
    // Once the held call is in, the caller leaves.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return server.Held() >= 2; }));
    leave.request_stop();
  });
  EXPECT_EQ(Call(*transport, "Hold", "", &left).status, absl::CancelledError("context canceled"));
  door.join();

  std::stop_source before;
  before.request_stop();
  ClientCall already;
  already.set_cancel(before.get_token());
  EXPECT_EQ(Call(*transport, "Echo", "x", &already).status, absl::CancelledError("context canceled"));
  ClientCall passed;
  passed.set_deadline(std::chrono::system_clock::now() - std::chrono::seconds(1));
  passed.set_cancel(before.get_token());
  EXPECT_EQ(Call(*transport, "Echo", "x", &passed).status, absl::DeadlineExceededError("context deadline exceeded"));

  EXPECT_EQ(Call(*transport, "Echo", "still").value, "still");
  // The held calls were reset, not left open.
  testsupport::WaitUntil([&] { return server.Cancelled() >= 2; });
  EXPECT_EQ(server.Cancelled(), 2);
  EXPECT_EQ(server.Peers().size(), 1u);
}

// Callers waiting behind the connection's reader end by their own
// deadlines, while the reader's call goes on: a peer that never answers
// ends none of them itself.
TEST(Http2Transport, CallsWaitingBehindTheReaderEndByTheirOwnDeadlines) {
  testsupport::SilentPeer silent;
  ASSERT_TRUE(silent.ok());
  auto transport = Dial(silent.Address(), {.max_connections = 1});
  ASSERT_TRUE(transport);
  std::jthread reader = HoldUntilReleased(*transport);
  ASSERT_TRUE(silent.WaitForCaller());

  std::vector<std::thread> timed;
  for (int ms : {300, 100, 200}) {
    timed.emplace_back([&, ms] {
      ClientCall call;
      const auto start = std::chrono::steady_clock::now();
      call.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(ms));
      EXPECT_EQ(Call(*transport, "Hold", "", &call).status, absl::DeadlineExceededError("context deadline exceeded"));
      // Not held until the reader's call ends, which is never here.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << ms;
    });
  }
  for (auto& t : timed) t.join();
  reader.request_stop();
  reader.join();
}

// A peer that retires connections says so; calls go on over a new one.
TEST(Http2Transport, CallsGoOnOverANewConnectionWhenThePeerRetiresOne) {
  PeerServer server(/*max_connection_age_ms=*/100);
  auto transport = Dial(server.Address());
  ASSERT_TRUE(transport);
  int failed = 0;
  for (int i = 0; i < 20000 && server.Peers().size() < 3; ++i) {
    if (!Call(*transport, "Echo", "x").status.ok()) ++failed;
    if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(server.Peers().size(), 3u);
  EXPECT_EQ(failed, 0);
}

// Callers waiting on a connection the peer drops, the one reading for the
// others among them, all come back; the next call finds nobody there.
TEST(Http2Transport, CallsOnAConnectionThePeerDropsComeBack) {
  auto server = std::make_unique<PeerServer>();
  auto transport = Dial(server->Address());
  ASSERT_TRUE(transport);
  std::vector<std::jthread> holders;
  std::atomic<int> ended{0}, unexpected{0};
  for (int i = 0; i < 4; ++i) {
    holders.emplace_back([&] {
      const absl::Status st = Call(*transport, "Hold", "").status;
      if (st.code() != absl::StatusCode::kUnavailable && st.code() != absl::StatusCode::kCancelled) {
        unexpected.fetch_add(1);
      }
      ended.fetch_add(1);
    });
  }
  ASSERT_TRUE(testsupport::WaitUntil([&] { return server->Held() >= 4; }));
  server.reset();
  for (auto& h : holders) h.join();
  EXPECT_EQ(ended.load(), 4);
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_EQ(Call(*transport, "Echo", "x").status.code(), absl::StatusCode::kUnavailable);
}

TEST(Http2Transport, APeerThatIsNotThereOrNeverAnswers) {
  auto nobody = Dial("127.0.0.1:1");
  ASSERT_TRUE(nobody);
  EXPECT_EQ(Call(*nobody, "Echo", "x").status.code(), absl::StatusCode::kUnavailable);

  testsupport::SilentPeer silent;
  ASSERT_TRUE(silent.ok());
  auto transport = Dial(silent.Address());
  ASSERT_TRUE(transport);
  ClientCall timed;
  timed.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(200));
  EXPECT_EQ(Call(*transport, "Echo", "x", &timed).status, absl::DeadlineExceededError("context deadline exceeded"));
}

TEST(Http2Target, TargetTexts) {
  struct Case {
    std::string target;
    std::vector<std::string> addresses;  // "host port"
    std::string authority, unix_path;
  };
  for (const Case& c : std::vector<Case>{
           {"127.0.0.1:8080", {"127.0.0.1 8080"}, "127.0.0.1:8080", ""},
           {"quarn.svc:9000", {"quarn.svc 9000"}, "quarn.svc:9000", ""},
           {"quarn.svc", {"quarn.svc 443"}, "quarn.svc:443", ""},
           {"dns:///quarn.svc:9000", {"quarn.svc 9000"}, "quarn.svc:9000", ""},
           {"dns://8.8.8.8/quarn.svc:9000", {"quarn.svc 9000"}, "quarn.svc:9000", ""},
           {"dns:quarn.svc:1", {"quarn.svc 1"}, "quarn.svc:1", ""},
           {"ipv4:10.0.0.1:81,10.0.0.2:82", {"10.0.0.1 81", "10.0.0.2 82"}, "10.0.0.1:81", ""},
           {"ipv4:10.0.0.1", {"10.0.0.1 443"}, "10.0.0.1:443", ""},
           {"ipv6:[::1]:81", {"::1 81"}, "[::1]:81", ""},
           {"ipv6:[::1]:81,[::2]:82", {"::1 81", "::2 82"}, "[::1]:81", ""},
           {"[::1]:81", {"::1 81"}, "[::1]:81", ""},
           {"unix:/run/q.sock", {}, "localhost", "/run/q.sock"},
           {"unix:///run/q.sock", {}, "localhost", "/run/q.sock"},
       }) {
    auto t = ParseHttp2Target(c.target);
    ASSERT_TRUE(t.ok()) << c.target << ": " << t.status();
    std::vector<std::string> addresses;
    for (const auto& a : t->addresses) addresses.push_back(a.host + " " + a.port);
    EXPECT_EQ(addresses, c.addresses) << c.target;
    EXPECT_EQ(t->authority, c.authority) << c.target;
    EXPECT_EQ(t->unix_path, c.unix_path) << c.target;
  }
  for (const std::string bad : {"", "dns:///", ":80", "host:http", "::1", "http://host:80", "[::1:80", "unix:",
                                "ipv4:999.1.1.1:80", "ipv6:[1.2.3.4]:80", "ipv4:[::1]:80", "ipv4:10.0.0.1:81,",
                                "ipv4:10.0.0.1:81,quarn.svc:82"}) {
    EXPECT_FALSE(ParseHttp2Target(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace vorn::utils::grpc
