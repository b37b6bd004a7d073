// What one connection may make the server hold, and for how long: the
// requests still coming in, the answers its caller has not taken, and its
// pings.
#include <algorithm>
#include <vector>

#include "pkg/utils/grpc/http2_server_connection.h"

namespace vorn::utils::grpc {
namespace {

namespace net = boost::asio;

// The ping policy a server keeps by default: a caller pinging more often
// than this, or at all while it has no call open, earns a strike; past two
// the connection ends with ENHANCE_YOUR_CALM. Every frame of an answer that
// goes out clears the strikes: a caller that pings as it reads is no flood.
constexpr auto kPingMinInterval = std::chrono::minutes(5);
constexpr auto kPingIdleInterval = std::chrono::hours(2);
constexpr int kMaxPingStrikes = 2;

}  // namespace

void Http2ServerSession::OnPing() {
  const auto now = std::chrono::steady_clock::now();
  if (std::exchange(answered_since_ping_, false) || !last_ping_) {
    last_ping_ = now;
    ping_strikes_ = 0;
    return;
  }
  const bool open_calls = !streams_.empty();
  if (now - *last_ping_ < (open_calls ? std::chrono::nanoseconds(kPingMinInterval)
                                      : std::chrono::nanoseconds(kPingIdleInterval))) {
    ++ping_strikes_;
  }
  last_ping_ = now;
  if (ping_strikes_ > kMaxPingStrikes) {
    static constexpr std::string_view kWhy = "too_many_pings";
    nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(session_),
                          NGHTTP2_ENHANCE_YOUR_CALM, reinterpret_cast<const uint8_t*>(kWhy.data()), kWhy.size());
    end_after_write_ = true;
  }
}

void Http2ServerSession::StreamOpened(ServerStream& s) {
  if (shared_->limits.read_body_timeout.count() <= 0) return;
  s.body_due = body_due_.emplace(body_due_.end(),
                                 std::chrono::steady_clock::now() + shared_->limits.read_body_timeout, s.id);
}

void Http2ServerSession::NoLongerReceiving(ServerStream& s) {
  receiving_ -= s.receiving;
  s.receiving = 0;
  if (s.body_due) {
    body_due_.erase(*s.body_due);
    s.body_due.reset();
  }
}

void Http2ServerSession::StreamGone(ServerStream& s) {
  s.closed = true;
  NoLongerReceiving(s);
  // The caller left before its answer: the call stops.
  if (!s.answered) {
    to_stop_.push_back(s.stop);
    Unwatch(s);
  }
  Unhold(s, s.held);
  HeldMayFit();
}

void Http2ServerSession::Unwatch(ServerStream& s) {
  if (!s.watched) return;
  shared_->deadlines.Remove(*s.watched);
  s.watched.reset();
}

void Http2ServerSession::Hold(ServerStream& s, size_t bytes) {
  s.held += bytes;
  held_in_streams_ += bytes;
  s.moved = std::chrono::steady_clock::now();
  const uint64_t bound = shared_->limits.max_held_answers;
  if (bound > 0 && HeldLocked() > bound) held_over_ = true;
}

void Http2ServerSession::Unhold(ServerStream& s, size_t bytes) {
  bytes = std::min(bytes, s.held);
  s.held -= bytes;
  held_in_streams_ -= bytes;
}

void Http2ServerSession::HeldMayFit() {
  if (!held_over_ || HeldLocked() > shared_->limits.max_held_answers) return;
  held_over_ = false;
  if (read_paused_ && !write_blocked_ && !closed_ && !resume_posted_) {
    resume_posted_ = true;
    net::post(socket_.get_executor(), [self = shared_from_this()] { self->ResumeReading(); });
  }
}

void Http2ServerSession::EnforceHeldLocked(SteadyTime now) {
  if (!held_over_) return;
  std::vector<ServerStream*> held;
  for (auto& [id, s] : streams_) {
    if (s->held > 0) held.push_back(s.get());
  }
  std::sort(held.begin(), held.end(), [](const ServerStream* a, const ServerStream* b) { return a->moved < b->moved; });
  for (ServerStream* s : held) {
    if (HeldLocked() <= shared_->limits.max_held_answers || now - s->moved < shared_->limits.held_answer_grace) break;
    // Read by every gRPC client as RESOURCE_EXHAUSTED. The bytes are let go
    // of now: the reset goes out ahead of any more of the answer.
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, s->id, NGHTTP2_ENHANCE_YOUR_CALM);
    Unhold(*s, s->held);
  }
  HeldMayFit();
}

void Http2ServerSession::EndSlowRequestsLocked(SteadyTime now) {
  while (!body_due_.empty() && body_due_.front().first <= now) {
    const int32_t id = body_due_.front().second;
    auto it = streams_.find(id);
    if (it == streams_.end()) {
      body_due_.pop_front();
      continue;
    }
    ServerStream& s = *it->second;
    NoLongerReceiving(s);
    s.refused = true;
    std::string().swap(s.body);
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
  }
}

std::optional<SteadyTime> Http2ServerSession::NextLimitLocked() const {
  std::optional<SteadyTime> next;
  if (!body_due_.empty()) next = body_due_.front().first;
  if (held_over_) {
    for (const auto& [id, s] : streams_) {
      if (s->held == 0) continue;
      const SteadyTime due = s->moved + shared_->limits.held_answer_grace;
      if (!next || due < *next) next = due;
    }
  }
  return next;
}

void Http2ServerSession::ArmLimitsTimer() {
  std::optional<SteadyTime> next;
  {
    absl::MutexLock lock(&mu_);
    if (closed_) return;
    next = NextLimitLocked();
  }
  if (!next || (limits_timer_at_ && *limits_timer_at_ <= *next)) return;
  limits_timer_at_ = next;
  limits_timer_.expires_at(*next);
  limits_timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec) return;  // re-armed sooner, or the connection ended
    self->limits_timer_at_.reset();
    self->OnLimitsTimer();
  });
}

void Http2ServerSession::OnLimitsTimer() {
  {
    absl::MutexLock lock(&mu_);
    if (closed_) return;
    const SteadyTime now = std::chrono::steady_clock::now();
    EndSlowRequestsLocked(now);
    EnforceHeldLocked(now);
  }
  Flush();
  ArmLimitsTimer();
}

}  // namespace vorn::utils::grpc
