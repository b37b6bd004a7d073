/*
 * Runs a real server on the loopback interface and measures when unary calls end under different
 * pairs of channel default and caller deadline. The server picks its behaviour by method name: one
 * method finishes at once, and the others stay open until the caller gives up. Each test builds
 * its own channel, because the default belongs to the channel and not to the single call.
 */
#include "pkg/utils/grpc/call_timeout.h"

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/impl/rpc_method.h>
#include <grpcpp/support/byte_buffer.h>

namespace vorn::utils::grpc {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// "/t.Peer/Answer" answers at once; every other method never answers and
// only ends when its caller gives up.
class Peer final : public ::grpc::CallbackGenericService {
 public:
  ::grpc::ServerGenericBidiReactor* CreateReactor(::grpc::GenericCallbackServerContext* ctx) override {
    // One reactor serves one call. It is allocated with new and deletes itself in OnDone, the last
    // callback gRPC makes on it, so nothing else may own or delete it.
    class Reactor final : public ::grpc::ServerGenericBidiReactor {
     public:
      explicit Reactor(bool answer) {
        if (answer) {
          Finish(::grpc::Status::OK);
        } else {
          StartRead(&request_);
        }
      }
      // The result of the read is ignored on purpose: finishing here would answer a call that is
      // meant to hang.
      void OnReadDone(bool) override {}
      // When the caller's time runs out the call is cancelled; finishing it then lets gRPC reach
      // OnDone and release the reactor.
      void OnCancel() override { Finish(::grpc::Status::CANCELLED); }
      void OnDone() override { delete this; }

     private:
      ::grpc::ByteBuffer request_;
    };
    return new Reactor(ctx->method() == "/t.Peer/Answer");
  }
};

class CallTimeoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::grpc::ServerBuilder builder;
    // Port 0 lets the system choose a free port, which is stored in port_ once the server starts,
    // so Target() is useful only after SetUp.
    builder.AddListeningPort("127.0.0.1:0", ::grpc::InsecureServerCredentials(), &port_);
    builder.RegisterCallbackGenericService(&peer_);
    server_ = builder.BuildAndStart();
    ASSERT_NE(server_, nullptr);
  }
  void TearDown() override { server_->Shutdown(Clock::now() + 1s); }

  // One unary call of `method`; `deadline` zero means the call sets none.
  ::grpc::Status Call(::grpc::Channel& channel, const std::string& method, std::chrono::milliseconds deadline) {
    ::grpc::ClientContext ctx;
    // Without this the context has no deadline of its own, and only the channel's default can end
    // the call.
    if (deadline.count() > 0) ctx.set_deadline(std::chrono::system_clock::now() + deadline);
    ::grpc::ByteBuffer request, response;
    return ::grpc::internal::BlockingUnaryCall<::grpc::ByteBuffer, ::grpc::ByteBuffer>(
        &channel, ::grpc::internal::RpcMethod(method.c_str(), ::grpc::internal::RpcMethod::NORMAL_RPC), &ctx,
        request, &response);
  }

  std::string Target() const { return "127.0.0.1:" + std::to_string(port_); }

  // Declared before server_ so that it is destroyed after it; the registered service must outlive
  // the server.
  Peer peer_;
  int port_ = 0;
  std::unique_ptr<::grpc::Server> server_;
};

TEST_F(CallTimeoutTest, ACallEndsAtTheSoonerOfItsDeadlineAndTheDefault) {
  struct Case {
    std::string name;
    std::chrono::milliseconds call_timeout;
    std::chrono::milliseconds deadline;  // the caller's; zero: none
    std::chrono::milliseconds not_before;
  };
  // In each row the sooner limit is 300ms and the other is 60s or absent, so one lower and one
  // upper bound tell which limit ended the call.
  const Case cases[] = {
      {"the default bounds a call without a deadline", 300ms, 0ms, 300ms},
      {"a sooner deadline of the caller wins", 60s, 300ms, 300ms},
      {"a sooner default wins over the caller's", 300ms, 60s, 300ms},
      {"no default leaves the caller's deadline", 0ms, 300ms, 300ms},
  };
  for (const Case& c : cases) {
    auto channel = CreateChannelWithCallTimeout(Target(), ::grpc::InsecureChannelCredentials(), c.call_timeout);
    // Connected first, so the time measured is the call's.
    ASSERT_TRUE(Call(*channel, "/t.Peer/Answer", 0ms).ok()) << c.name;
    // A steady clock is used so that changes to the system time cannot distort the measured span.
    const auto start = Clock::now();
    const ::grpc::Status status = Call(*channel, "/t.Peer/Hang", c.deadline);
    const auto took = Clock::now() - start;
    EXPECT_EQ(status.error_code(), ::grpc::StatusCode::DEADLINE_EXCEEDED) << c.name;
    EXPECT_GE(took, c.not_before) << c.name;
    // Far below the longer of the two limits: it was not the one that ended the call.
    EXPECT_LT(took, 30s) << c.name;
  }
}

TEST_F(CallTimeoutTest, AnsweredCallsAreUntouched) {
  // 1500ms is written into the service configuration as "1.500s", so this also covers a timeout
  // with both whole seconds and a fraction.
  auto channel = CreateChannelWithCallTimeout(Target(), ::grpc::InsecureChannelCredentials(), 1500ms);
  EXPECT_TRUE(Call(*channel, "/t.Peer/Answer", 0ms).ok());
  EXPECT_TRUE(Call(*channel, "/t.Peer/Answer", 10s).ok());
}

}  // namespace
}  // namespace vorn::utils::grpc
