// Both doors into one call pipeline, on loopback: the REST gateway on the
// HTTP server and the gRPC door on the RPC server. What a handler sends
// beside its answer reaches both kinds of callers, and a caller who leaves
// cancels the call at either door.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <grpcpp/grpcpp.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "pkg/portune/grpcgateway/mux/serve_mux.h"
#include "pkg/portune/grpcgateway/pipeline_upstream.h"
#include "pkg/portune/grpcgateway/testdata/gateway_fixture.grpc.pb.h"
#include "pkg/portune/grpcgateway/testdata/gateway_fixture.pb.h"
#include "pkg/portune/grpcserver/rpc_server.h"

namespace vorn::portune::grpcgateway {
namespace {

namespace fx = ::vorn::io::test::gateway::v1;
namespace keys = domainobj::keys;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs two fixture handlers in one pipeline and calls them through both servers over real sockets.
// SetUp builds the chain from the inside out: handlers, pipeline, mux, HTTP server, RPC server,
// stub. REST tests speak raw HTTP so that chunks and trailers can be seen, and gRPC tests use the
// generated stub. This authorizer says yes to each question, so calls reach the handlers without
// any access data. The cancellation tests meet the waiting handler through two promises: one says
// it has started, the other whether it was stopped.
class LetEveryone final : public grpcserver::interceptor::Authorizer {
 public:
  absl::StatusOr<domainobj::access::CompiledQuestion> Compile(const google::protobuf::MethodDescriptor& method) override {
    return domainobj::access::CompiledQuestion{.method = &method};
  }
  absl::Status Authorize(const domainobj::access::CompiledQuestion&, const google::protobuf::Message&,
                         keys::CallContext&, const grpcserver::interceptor::HttpMatch*) override {
    return absl::OkStatus();
  }
  absl::Status AuthorizePath(const grpcserver::interceptor::HttpMatch&, keys::CallContext&) override {
    return absl::OkStatus();
  }
};

// GetItem answers with header metadata "x-h" (twice) and trailer "x-t";
// Fail fails with the code it is given and metadata of its own; GetItem of
// "wait" waits until its call is cancelled (for at most 10 s).
class DoorsTest : public ::testing::Test {
 protected:
  // The order matters: handlers are registered before StartServing, and both servers are started
  // only once the pipeline behind them is serving.
  void SetUp() override {
    pipeline_ = std::make_shared<grpcserver::CallPipeline>(
        grpcserver::PipelineOptions{.enable_audit = false, .authorizer = std::make_shared<LetEveryone>()});
    pipeline_->Registry()
        .RegisterService("vorn.io.test.gateway.v1.Items")
        .Handle("GetItem",
                [this](keys::CallContext& ctx, const fx::GetItemRequest& req, fx::Item& item) {
                  if (req.name() == "wait") {
                    std::mutex mu;
                    std::condition_variable_any cv;
                    std::unique_lock lock(mu);
                    // A promise can be set only once, so a test may make one "wait" call. A
                    // cancellation that comes between this line and the wait is not lost, because
                    // the wait checks the stop token itself.
                    started_.set_value();
                    // Nobody notifies cv and the predicate is always false, so the wait ends by
                    // stop or by timeout. It returns the predicate's value, false in both cases;
                    // stop_requested() is what tells a cancelled call from one that ran out its 10
                    // s.
                    const bool stopped = cv.wait_for(lock, ctx.cancelled, 10s, [] { return false; }) ||
                                         ctx.cancelled.stop_requested();
                    cancelled_.set_value(stopped);
                    return absl::OkStatus();
                  }
                  ctx.response_metadata->header.Add("x-h", "h1");
                  ctx.response_metadata->header.Add("x-h", "h2");
                  ctx.response_metadata->trailer.Add("x-t", "t1");
                  item.set_name(req.name());
                  return absl::OkStatus();
                })
        .Handle("Fail", [](keys::CallContext& ctx, const fx::FailRequest& req, google::protobuf::Empty&) {
          ctx.response_metadata->header.Add("x-h", "f");
          ctx.response_metadata->trailer.Add("x-t", "ft");
          // The request's number becomes the status code directly: 5 is NotFound, which REST
          // callers see as 404 and gRPC callers as NOT_FOUND.
          return absl::Status(static_cast<absl::StatusCode>(req.code()), "gone");
        });
    pipeline_->StartServing();
    mux_ = std::make_shared<mux::ServeMux>(std::make_shared<PipelineUpstream>(pipeline_));
    ASSERT_TRUE(mux_->RegisterService(*fx::Item::descriptor()->file()->FindServiceByName("Items")).ok());
    // The lambda holds its own shared pointer to the mux, so the mux lives as long as the server's
    // handler does.
    auto http = utils::httpserver::Server::Start(
        {.host = "127.0.0.1"}, [mux = mux_](const utils::httpserver::Request& req, utils::httpserver::ResponseWriter& w) {
          mux::RouteMatch match;
          // The outcome goes to Serve even when nothing matched, so error answers are written by
          // the mux as well.
          const mux::MatchOutcome outcome = mux->Match(req, &match);
          mux->Serve(req, w, outcome, match, {});
        });
    ASSERT_TRUE(http.ok()) << http.status();
    http_ = std::move(*http);
    // Port 0 lets the system choose a free port; the stub asks Port() for the real one, so
    // parallel runs do not collide.
    auto rpc = grpcserver::RpcServer::Listen(*pipeline_, "127.0.0.1", 0);
    ASSERT_TRUE(rpc.ok()) << rpc.status();
    rpc_ = std::move(*rpc);
    stub_ = fx::Items::NewStub(
        grpc::CreateChannel("127.0.0.1:" + std::to_string(rpc_->Port()), grpc::InsecureChannelCredentials()));
  }

  // The whole answer as it came over the wire, the connection closed after it.
  std::string Rest(const std::string& target, const std::string& extra_headers = "") {
    // extra_headers must end each line with \r\n, since the blank line that closes the head
    // follows at once. Connection: close is needed because the read goes on until the server ends
    // the stream; that end is reported through ec instead of being thrown.
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::socket socket(ioc);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(http_->Port())});
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra_headers + "\r\n";
    boost::asio::write(socket, boost::asio::buffer(request));
    std::string out;
    boost::system::error_code ec;
    boost::asio::read(socket, boost::asio::dynamic_buffer(out), ec);
    return out;
  }

  // Members are destroyed in reverse order, so the stub and both servers go before the mux and the
  // pipeline they call into.
  std::shared_ptr<grpcserver::CallPipeline> pipeline_;
  std::shared_ptr<mux::ServeMux> mux_;
  std::unique_ptr<utils::httpserver::Server> http_;
  std::unique_ptr<grpcserver::RpcServer> rpc_;
  std::unique_ptr<fx::Items::Stub> stub_;
  std::promise<void> started_;
  std::promise<bool> cancelled_;
};

TEST_F(DoorsTest, RestAnswersCarryTheCallsMetadataAndTrailersOnlyWhenAccepted) {
  // Trailers are sent only if TE lists them. The two TE values show that case does not matter and
  // that trailers may stand among other codings.
  const struct {
    std::string name, target, headers;
    std::string status_line;
    bool chunked;
    std::string header_lines;  // "" when none is wanted
    std::string trailer_end;   // the end of a chunked answer
  } cases[] = {
      {"answer", "/apis/test.vorn.io/v1/clusters/c1/items/i1", "", "HTTP/1.1 200 OK", false,
       "Grpc-Metadata-x-h: h1\r\nGrpc-Metadata-x-h: h2\r\n", ""},
      {"answer with TE", "/apis/test.vorn.io/v1/clusters/c1/items/i1", "TE: Trailers\r\n", "HTTP/1.1 200 OK", true,
       "Grpc-Metadata-x-h: h1\r\nGrpc-Metadata-x-h: h2\r\n", "\r\n0\r\nGrpc-Trailer-x-t: t1\r\n\r\n"},
      {"error", "/apis/test.vorn.io/v1/fail/5", "", "HTTP/1.1 404 Not Found", false, "Grpc-Metadata-x-h: f\r\n", ""},
      {"error with TE", "/apis/test.vorn.io/v1/fail/5", "TE: deflate, trailers\r\n", "HTTP/1.1 404 Not Found", true,
       "Grpc-Metadata-x-h: f\r\n", "\r\n0\r\nGrpc-Trailer-x-t: ft\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = Rest(c.target, c.headers);
    const size_t head_end = answer.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << answer;
    // The extra 2 keeps the last header's line end, so an expected line with \r\n matches in last
    // place too.
    const std::string head = answer.substr(0, head_end + 2);
    EXPECT_TRUE(head.starts_with(c.status_line)) << head;
    EXPECT_THAT(head, HasSubstr(c.header_lines));
    if (c.chunked) {
      EXPECT_THAT(head, HasSubstr("Transfer-Encoding: chunked\r\n"));
      EXPECT_THAT(head, HasSubstr("Trailer: Grpc-Trailer-x-t\r\n"));
      EXPECT_THAT(head, Not(HasSubstr("Content-Length")));
      // The zero-size chunk ends the body, and the trailer lines follow it before the final blank
      // line.
      EXPECT_TRUE(answer.ends_with(c.trailer_end)) << answer;
    } else {
      EXPECT_THAT(head, HasSubstr("Content-Length: "));
      // Searches the whole answer, so it rules out both the Trailer header and any Grpc-Trailer-
      // line.
      EXPECT_THAT(answer, Not(HasSubstr("Trailer")));
    }
  }
}

TEST_F(DoorsTest, GrpcCallersGetTheSameMetadataAsHeadersAndTrailers) {
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "error" : "answer");
    // A ClientContext serves one call only, hence a new one in each round.
    grpc::ClientContext ctx;
    grpc::Status status;
    if (fail) {
      fx::FailRequest req;
      req.set_code(5);
      google::protobuf::Empty empty;
      status = stub_->Fail(&ctx, req, &empty);
      EXPECT_EQ(status.error_code(), grpc::StatusCode::NOT_FOUND);
    } else {
      fx::GetItemRequest req;
      req.set_name("i1");
      fx::Item item;
      status = stub_->GetItem(&ctx, req, &item);
      EXPECT_TRUE(status.ok()) << status.error_message();
    }
    std::vector<std::string> headers, trailers;
    // The metadata is a multimap of references that are not null-terminated, so each value is
    // copied with its length. Equal keys keep their order, which is why h1 is expected before h2.
    for (auto [it, end] = ctx.GetServerInitialMetadata().equal_range("x-h"); it != end; ++it) {
      headers.emplace_back(it->second.data(), it->second.size());
    }
    for (auto [it, end] = ctx.GetServerTrailingMetadata().equal_range("x-t"); it != end; ++it) {
      trailers.emplace_back(it->second.data(), it->second.size());
    }
    const std::vector<std::string> want = fail ? std::vector<std::string>{"f"} : std::vector<std::string>{"h1", "h2"};
    EXPECT_EQ(headers, want);
    EXPECT_EQ(trailers, std::vector<std::string>{fail ? "ft" : "t1"});
  }
}

TEST_F(DoorsTest, ARestClientThatClosesItsConnectionCancelsTheCall) {
  auto started = started_.get_future();
  auto seen = cancelled_.get_future();
  {
    // The socket lives in this block, and leaving it closes the connection. The wait for started
    // comes first, so the close hits a call already in its handler.
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::socket socket(ioc);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(http_->Port())});
    boost::asio::write(socket, boost::asio::buffer(std::string(
                                   "GET /apis/test.vorn.io/v1/clusters/c1/items/wait HTTP/1.1\r\nHost: x\r\n\r\n")));
    ASSERT_EQ(started.wait_for(5s), std::future_status::ready);
  }
  // 2 s is well below the handler's own 10 s limit, so a call that merely timed out cannot pass.
  ASSERT_EQ(seen.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(seen.get());
}

TEST_F(DoorsTest, ACancelledGrpcCallCancelsTheCall) {
  auto started = started_.get_future();
  auto seen = cancelled_.get_future();
  grpc::ClientContext ctx;
  // The stub call blocks until the call ends, so it runs on its own thread while this one cancels
  // it.
  auto call = std::async(std::launch::async, [&] {
    fx::GetItemRequest req;
    req.set_name("wait");
    fx::Item item;
    return stub_->GetItem(&ctx, req, &item);
  });
  ASSERT_EQ(started.wait_for(5s), std::future_status::ready);
  ctx.TryCancel();
  // The client sees CANCELLED although the handler returns OK; the check after it proves that the
  // stop reached the handler too.
  EXPECT_EQ(call.get().error_code(), grpc::StatusCode::CANCELLED);
  ASSERT_EQ(seen.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(seen.get());
}

}  // namespace
}  // namespace vorn::portune::grpcgateway
