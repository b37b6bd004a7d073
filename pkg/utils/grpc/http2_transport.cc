#include "pkg/utils/grpc/http2_transport.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "pkg/utils/grpc/grpc_wire.h"
#include "pkg/utils/grpc/http2_connection.h"
#include "pkg/utils/grpc/http2_target.h"
#include "pkg/utils/grpc/message_prefix.h"
#include "pkg/utils/grpc/peer_message.h"
#include "pkg/utils/grpc/status_from_grpc.h"
#include "pkg/utils/httpserver/usable_cores.h"

namespace vorn::utils::grpc {
namespace {

using SteadyClock = std::chrono::steady_clock;

// gRPC's own limit on how long one attempt to connect may take.
constexpr std::chrono::seconds kConnectTimeout(20);
// A call the peer refused unseen goes again, on a new connection.
constexpr int kAttempts = 3;
// How long calls share the connections there are after one more failed.
constexpr std::chrono::seconds kGrowPause(1);

absl::Status EndedByCaller(SteadyClock::time_point deadline) {
  if (SteadyClock::now() >= deadline) return absl::DeadlineExceededError("context deadline exceeded");
  return absl::CancelledError("context canceled");
}

absl::StatusCode CodeOf(int grpc_status) {
  return grpc_status >= 0 && grpc_status <= 16 ? static_cast<absl::StatusCode>(grpc_status)
                                               : absl::StatusCode::kUnknown;
}

absl::Status AnswerOf(Http2Connection::Exchange& answer, uint32_t max_receive, ClientCall& call,
                      google::protobuf::MessageLite* response) {
  if (answer.headers_too_large) return absl::InternalError("peer header list size exceeded limit");
  if (answer.too_long) {
    return absl::ResourceExhaustedError(
        absl::StrCat("grpc: received message larger than max (", *answer.too_long, " vs. ", max_receive, ")"));
  }
  if (answer.grpc_status) {
    if (*answer.grpc_status != 0) {
      // A cancel here is the peer's own, whatever its text: one of our
      // caller's ends the call before any answer is read.
      if (CodeOf(*answer.grpc_status) == absl::StatusCode::kCancelled) {
        return absl::CancelledError(DecodeGrpcMessage(answer.grpc_message));
      }
      // Read as any peer's status is: the RPC library's own text for a
      // passed deadline reads as our callers expect it.
      return StatusFromGrpc(::grpc::Status(static_cast<::grpc::StatusCode>(CodeOf(*answer.grpc_status)),
                                           DecodeGrpcMessage(answer.grpc_message)));
    }
    std::string& body = answer.body;
    // As the peers' library reads a unary answer: no message at all is its
    // bare end of stream, one cut short an unexpected end, a second one a
    // protocol violation.
    if (body.empty()) return absl::UnknownError("EOF");
    if (body.size() < kMessagePrefixBytes) return absl::InternalError("unexpected EOF");
    const MessagePrefix prefix = ReadMessagePrefix(body.data());
    if (prefix.flag != 0) return absl::InternalError("grpc: compressed flag set with identity or empty encoding");
    const size_t whole = kMessagePrefixBytes + prefix.length;
    if (body.size() < whole) return absl::InternalError("unexpected EOF");
    if (body.size() > whole) {
      const size_t rest = body.size() - whole;
      const bool second_whole = rest >= kMessagePrefixBytes &&
                                rest >= kMessagePrefixBytes + ReadMessagePrefix(body.data() + whole).length;
      if (!second_whole) return absl::InternalError("unexpected EOF");
      return absl::UnknownError("grpc: client streaming protocol violation: get <nil>, want <EOF>");
    }
    if (call.keeps_answer_bytes()) {
      // Taken as they came: whoever takes them reads them as strictly.
      body.erase(0, kMessagePrefixBytes);
      call.set_answer_bytes(std::move(body));
      return absl::OkStatus();
    }
    if (absl::Status parsed = ParsePeerMessage(std::string_view(body).substr(kMessagePrefixBytes), response); !parsed.ok()) {
      return UnmarshalFailure(parsed.message());
    }
    return absl::OkStatus();
  }
  if (answer.reset) return absl::Status(CodeOfResetStream(answer.reset_code), ResetStreamText(answer.reset_code));
  if (answer.http_status != 200) {
    return absl::Status(CodeOfHttpStatus(answer.http_status), HttpStatusText(answer.http_status));
  }
  return absl::InternalError("server closed the stream without sending trailers");
}

class Http2Transport final : public UnaryTransport {
 public:
  Http2Transport(Http2Target target, Http2TransportOptions options)
      : target_(std::move(target)), options_(options) {}

  absl::Status Call(std::string_view method, ClientCall& call, const google::protobuf::MessageLite& request,
                    google::protobuf::MessageLite* response) override {
    const auto steady_now = SteadyClock::now();
    Http2Connection::Request req;
    if (call.deadline() != ClientCall::Clock::time_point::max()) {
      const auto left = call.deadline() - ClientCall::Clock::now();
      req.deadline = steady_now + std::chrono::duration_cast<SteadyClock::duration>(left);
      req.timeout_text = GrpcTimeoutText(std::chrono::duration_cast<std::chrono::nanoseconds>(left));
    }
    if (call.cancel().stop_requested() || steady_now >= req.deadline) return EndedByCaller(req.deadline);
    req.path = method;
    req.authority = target_.authority;
    req.cancel = call.cancel();
    req.max_receive = options_.max_receive_message_size;
    std::vector<std::pair<std::string, std::string>> binary_metadata;
    req.metadata = &call.metadata();
    for (const auto& [key, value] : call.metadata()) {
      if (absl::EndsWith(key, "-bin")) binary_metadata.emplace_back(key, absl::Base64Escape(value));
    }
    if (!binary_metadata.empty()) {
      for (const auto& [key, value] : call.metadata()) {
        if (!absl::EndsWith(key, "-bin")) binary_metadata.emplace_back(key, value);
      }
      req.metadata = &binary_metadata;
    }
    const size_t size = request.ByteSizeLong();
    if (size > UINT32_MAX) return absl::ResourceExhaustedError("request message too large to send");
    req.body.resize(kMessagePrefixBytes + size);
    const auto prefix = MessagePrefixOf(static_cast<uint32_t>(size));
    std::copy(prefix.begin(), prefix.end(), req.body.begin());
    request.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(req.body.data()) + kMessagePrefixBytes);

    absl::Status last = absl::UnavailableError("no connection");
    // Each idle connection may turn out gone (a peer that restarted closed
    // them all) and refuse the call unsent: beyond its own tries, a call
    // may go again once for each connection the pool holds.
    for (int attempt = 0; attempt < kAttempts + max_connections_; ++attempt) {
      absl::StatusOr<std::shared_ptr<Http2Connection>> connection = Take(req.deadline, call.cancel());
      if (!connection.ok()) {
        if (call.cancel().stop_requested() || SteadyClock::now() >= req.deadline) return EndedByCaller(req.deadline);
        return connection.status();
      }
      Http2Connection::Exchange answer = (*connection)->Call(req);
      Release(connection->get());
      switch (answer.end) {
        case Http2Connection::Exchange::End::kRefused:
          last = answer.failure;
          continue;
        case Http2Connection::Exchange::End::kEndedByCaller:
          return EndedByCaller(req.deadline);
        case Http2Connection::Exchange::End::kLost:
          return answer.failure;
        case Http2Connection::Exchange::End::kClosed:
          return AnswerOf(answer, options_.max_receive_message_size, call, response);
      }
    }
    return last;
  }

 private:
  struct Pooled {
    std::shared_ptr<Http2Connection> connection;
    int calls = 0;  // on it now
  };

  // The connection a call goes on, counted among its calls until Release:
  // one no call is on, else a new one while there may be more, else the
  // one with the fewest calls. One caller connects at a time; while there
  // is no connection at all, the others wait for what it finds.
  absl::StatusOr<std::shared_ptr<Http2Connection>> Take(SteadyClock::time_point deadline, const std::stop_token& cancel) {
    std::unique_lock lock(mu_);
    const uint64_t seen = attempts_;
    while (true) {
      Pooled* least = LeastBusyLocked();
      if (least != nullptr && least->calls == 0) return LendLocked(*least);
      const bool may_grow =
          static_cast<int>(pool_.size()) < max_connections_ && (least == nullptr || SteadyClock::now() >= grow_after_);
      if (!connecting_ && may_grow) break;
      if (least != nullptr) return LendLocked(*least);
      if (deadline == SteadyClock::time_point::max()) {
        connected_.wait(lock);
      } else if (connected_.wait_until(lock, deadline) == std::cv_status::timeout) {
        return absl::DeadlineExceededError("context deadline exceeded");
      }
      if (cancel.stop_requested()) return absl::CancelledError("context canceled");
      // The attempt this caller waited for failed: so does its call.
      if (attempts_ != seen && LeastBusyLocked() == nullptr) return last_failure_;
    }
    connecting_ = true;
    lock.unlock();
    const auto connect_by = std::min(deadline, SteadyClock::now() + kConnectTimeout);
    absl::StatusOr<std::shared_ptr<Http2Connection>> made = absl::UnavailableError("not connected");
    if (absl::StatusOr<int> fd = ConnectHttp2Target(target_, connect_by); fd.ok()) {
      made = Http2Connection::Open(*fd);
    } else {
      made = fd.status();
    }
    lock.lock();
    connecting_ = false;
    ++attempts_;
    connected_.notify_all();
    if (made.ok()) {
      pool_.push_back({.connection = *made, .calls = 1});
      return made;
    }
    last_failure_ = made.status();
    // A peer that takes no more connections keeps the ones it took: the
    // call shares one, and no call tries for a while.
    if (Pooled* least = LeastBusyLocked(); least != nullptr) {
      grow_after_ = SteadyClock::now() + kGrowPause;
      return LendLocked(*least);
    }
    return made;
  }

  void Release(const Http2Connection* connection) {
    std::lock_guard lock(mu_);
    for (Pooled& p : pool_) {
      if (p.connection.get() == connection) {
        --p.calls;
        return;
      }
    }
  }

  // Drops the connections that take no new calls (their callers still hold
  // them) and finds the one with the fewest calls.
  Pooled* LeastBusyLocked() {
    std::erase_if(pool_, [](const Pooled& p) { return !p.connection->TakesNewCalls(); });
    Pooled* least = nullptr;
    for (Pooled& p : pool_) {
      if (least == nullptr || p.calls < least->calls) least = &p;
    }
    return least;
  }

  static std::shared_ptr<Http2Connection> LendLocked(Pooled& p) {
    ++p.calls;
    return p.connection;
  }

  const Http2Target target_;
  const Http2TransportOptions options_;
  const int max_connections_ =
      options_.max_connections > 0 ? options_.max_connections : httpserver::UsableCores();
  std::mutex mu_;
  std::condition_variable connected_;
  std::vector<Pooled> pool_;
  bool connecting_ = false;
  uint64_t attempts_ = 0;
  absl::Status last_failure_;
  // No new connection before then: the last attempt beside others failed.
  SteadyClock::time_point grow_after_;
};

}  // namespace

absl::StatusOr<std::shared_ptr<UnaryTransport>> NewHttp2Transport(const std::string& target,
                                                                  Http2TransportOptions options) {
  absl::StatusOr<Http2Target> parsed = ParseHttp2Target(target);
  if (!parsed.ok()) return parsed.status();
  return std::make_shared<Http2Transport>(std::move(*parsed), options);
}

}  // namespace vorn::utils::grpc
