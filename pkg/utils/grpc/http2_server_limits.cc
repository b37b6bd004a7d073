// What one connection may make the server hold, and for how long: the
// requests still coming in, the answers its caller has not taken, and its
// pings.
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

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
  ReleaseReceiving(s);
  EndBodyDue(s);
}

void Http2ServerSession::ReleaseReceiving(ServerStream& s) {
  receiving_ -= s.receiving;
  s.receiving = 0;
}

void Http2ServerSession::EndBodyDue(ServerStream& s) {
  if (!s.body_due) return;
  body_due_.erase(*s.body_due);
  s.body_due.reset();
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
  ReportHeldLocked();
  PostDispatchLocked();
}

void Http2ServerSession::Unwatch(ServerStream& s) {
  if (!s.watched) return;
  shared_->deadlines.Remove(*s.watched);
  s.watched.reset();
}

void Http2ServerSession::Hold(ServerStream& s, size_t bytes) {
  s.held += bytes;
  held_in_streams_ += bytes;
  s.given = std::chrono::steady_clock::now();
  ReportHeldLocked();
}

void Http2ServerSession::Unhold(ServerStream& s, size_t bytes) {
  bytes = std::min(bytes, s.held);
  s.held -= bytes;
  held_in_streams_ -= bytes;
}

void Http2ServerSession::ReportHeldLocked() {
  if (closed_) return;
  const uint64_t held = HeldLocked();
  // The reader's grace starts when it has something to take.
  if (!holding_ && held > 0) moved_ = std::chrono::steady_clock::now();
  holding_ = held > 0;
  // The server's sum learns of a connection's changes a step at a time,
  // and at once when it holds nothing more: answers that go out as they
  // come touch no line the port's other connections write.
  const uint64_t change = held > reported_held_ ? held - reported_held_ : reported_held_ - held;
  if (held == 0 ? reported_held_ != 0 : change >= kHeldReportStep) {
    reported_held_ = held;
    reported_moved_ = moved_;
    shared_->held.Set(held_entry_, held, moved_);
  } else if (reported_held_ > 0 && moved_ != reported_moved_) {
    reported_moved_ = moved_;
    shared_->held.SetMoved(held_entry_, moved_);
  }
}

bool Http2ServerSession::CrowdedLocked() const {
  const uint64_t share = shared_->limits.max_held_answers_per_connection;
  return shared_->held.Over() || (share > 0 && HeldLocked() > share);
}

bool Http2ServerSession::TakesRequestsLocked() const {
  return !CrowdedLocked() || (HeldLocked() == 0 && calls_running_ == 0);
}

void Http2ServerSession::RefreshMovedLocked(SteadyTime now) {
  // Bytes the kernel still holds for a reader that reads the socket but
  // slowly: it moves while they shrink, though no write of ours ends.
  if (!data_in_kernel_) return;
  int queued = 0;
  if (::ioctl(fd_, SIOCOUTQ, &queued) != 0) return;
  if (last_outq_ >= 0 && queued < last_outq_) moved_ = now;
  last_outq_ = queued;
  if (queued == 0) data_in_kernel_ = false;
}

void Http2ServerSession::EnforceHeldLocked(SteadyTime now) {
  const uint64_t asked = shared_->held.TakeAsked(held_entry_);
  RefreshMovedLocked(now);
  if (HeldLocked() > 0 && now - moved_ >= shared_->limits.held_answer_grace) {
    // The server's sum hears of this connection in steps, so it may ask for
    // a little more than the connection holds.
    uint64_t want = std::min(asked, HeldLocked());
    const uint64_t share = shared_->limits.max_held_answers_per_connection;
    if (share > 0 && HeldLocked() > share) want = std::max(want, HeldLocked() - share);
    if (want > 0) FreeHeldLocked(want);
  }
  ReportHeldLocked();
  // What this connection was asked and kept, others may give.
  if (shared_->held.Over()) shared_->held.Enforce(now);
  PostDispatchLocked();
}

void Http2ServerSession::FreeHeldLocked(uint64_t want) {
  std::vector<ServerStream*> held;
  for (auto& [id, s] : streams_) {
    if (s->held > 0) held.push_back(s.get());
  }
  std::sort(held.begin(), held.end(), [](const ServerStream* a, const ServerStream* b) { return a->given < b->given; });
  uint64_t freed = 0;
  for (ServerStream* s : held) {
    if (freed >= want) break;
    // Read by every gRPC client as RESOURCE_EXHAUSTED. The bytes are let go
    // of now: the reset goes out ahead of any more of the answer.
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, s->id, NGHTTP2_ENHANCE_YOUR_CALM);
    freed += s->held;
    Unhold(*s, s->held);
  }
  if (freed < want) {
    // The rest is framed already, for a reader that takes nothing: the
    // connection ends, as the REST door ends those of readers that stall.
    end_after_write_ = true;
    ::shutdown(fd_, SHUT_RDWR);
  }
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
  if (HeldLocked() > 0 && CrowdedLocked()) {
    // It looks when its grace ends; once stale, at once while past its own
    // share, and for the server's bound when the server asks.
    const SteadyTime now = std::chrono::steady_clock::now();
    const uint64_t share = shared_->limits.max_held_answers_per_connection;
    SteadyTime due = moved_ + shared_->limits.held_answer_grace;
    if (due <= now) due = share > 0 && HeldLocked() > share ? now : SteadyTime::max();
    if (due != SteadyTime::max() && (!next || due < *next)) next = due;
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
    if (HeldLocked() > 0 && CrowdedLocked()) EnforceHeldLocked(now);
  }
  Flush();
  ArmLimitsTimer();
}

void Http2ServerSession::OnGiveUp() {
  {
    absl::MutexLock lock(&mu_);
    if (closed_) return;
    EnforceHeldLocked(std::chrono::steady_clock::now());
  }
  Flush();
  ArmLimitsTimer();
}

}  // namespace vorn::utils::grpc
